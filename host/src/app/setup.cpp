#include "app/setup.hpp"

#include <chrono>

#include "app/app_icons.hpp"
#include "db/listing_prefetch.hpp"
#include "platform/startup_trace.hpp"

namespace brelm {

std::string setup_failure_message(const LibraryError& error) {
  return "Failed to setup app: error encountered during setup hook: " + library_error_message(error);
}

namespace {

// With no data-folder service built yet, the data root is simply created in place.
LibraryResult<std::filesystem::path> default_data_folder(const std::filesystem::path& local_data) {
  auto root = local_data / DATA_ROOT_FOLDER_NAME;
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return LibraryError::io(ec);
  return root;
}

TraySpec tray_spec() {
  return TraySpec{std::string(TRAY_ID), std::string(APP_TITLE), std::string(app_icon_png(32)),
                  {{"show", "显示 Brelm Reader"}, {"quit", "退出"}}};
}

// How long the check waits for the start's first listing at most.
constexpr std::chrono::milliseconds LISTING_FIRST_FOR{10'000};

// Which publications to check is read here, in the start's order; judging their files (a stat or more per book)
// runs on the blocking pool, so that the interface thread goes on serving the library page as it loads. The
// clean-up notice waits for it, and the page lists again when it marked books; the listing does not wait.
void check_library_resources_beside_start(AppHandle& app, const AppState& state, const SetupServices& services) {
  auto run = services.clean_up_library_resources(state);
  if (!run) return;
  state.resource_check->begin();
  app.spawn_blocking([run = std::move(*run), gate = state.resource_check] {
    struct Finish {
      WorkGate& gate;
      ~Finish() { gate.finish(); }
    } finish{*gate};
    // The first listing, which the library page's first cards wait for, is made first: the check (a stat or more
    // per book) would take half the processor from it, and nothing the page shows first waits for the check.
    startup_listing_prefetch().wait_made(LISTING_FIRST_FOR);
    (void)run();
    startup_trace("library resources checked");
  });
}

}  // namespace

LibraryResult<void> setup_app(AppHandle& app, const SetupServices& services) {
  startup_trace("setup started");
  // 1–3: the data root, with data of the older per-application folder copied in.
  auto app_folder = app.app_identifier_folder();
  if (!app_folder) return LibraryError::data_directory();
  auto local_data = app.local_data_folder();
  if (!local_data) return LibraryError::data_directory();
  auto data_root = services.migrate_data_folder ? services.migrate_data_folder(*local_data, *app_folder)
                                                : default_data_folder(*local_data);
  if (!data_root) return data_root.error();

  // 4–5: state and database (which loads close-to-tray and the content-cache limit into the state).
  AppState state = create_app_state(*data_root);
  if (services.migrate_database)
    if (auto r = services.migrate_database(state); !r) return r.error();
  startup_trace("database migrated");
  // The listing starts beside the checks below, which write only when they find something to repair (a write
  // leaves the kept listing unused, never wrong).
  if (services.prefetch_library_listing) services.prefetch_library_listing(app, state);

  // 6–11: background work. Resource clean-up and the cache trim are best effort; the trim and the cover refresh are
  // never waited for; transfers and online imports must recover or the process would run with half its state.
  if (services.clean_up_library_resources) check_library_resources_beside_start(app, state, services);
  if (services.recover_interrupted_transfers)
    if (auto r = services.recover_interrupted_transfers(state); !r) return r.error();
  startup_trace("transfers recovered");
  if (services.spawn_download_scheduler) services.spawn_download_scheduler(state);
  // The trim and the cover refresh read every book's folder and records: with a large library they cost seconds of
  // processor time, so they wait for the library window's first paint rather than compete with it (the cache limit
  // command trims while other commands run as well; nothing waits for either).
  if (services.enforce_content_cache_limit) {
    auto trim = services.enforce_content_cache_limit;
    app.spawn_blocking_after_first_paint([trim, state] {
      (void)trim(state);
      startup_trace("content cache trimmed");
    });
  }
  if (services.refresh_covers_at_startup) {
    auto refresh = services.refresh_covers_at_startup;
    app.spawn_blocking_after_first_paint(
        [&app, refresh, state, stop = app.background_stop()] { refresh(app, state, stop); });
  }
  if (services.resume_online_imports)
    if (auto r = services.resume_online_imports(app, state); !r) return r.error();
  startup_trace("online imports resumed");

  // 12–13: the managed values; commands that take them answer "state not managed" until here.
  app.manage_state(state);
  auto worker = services.new_reader_api_client();
  if (!worker) return worker.error();
  app.manage_worker(std::move(*worker));
  startup_trace("sync worker registered");

  // 14: tray.
  if (auto r = app.create_tray(
          tray_spec(), [&app](std::string_view id) { handle_tray_menu(app, id); },
          [&app](TrayEvent e) { handle_tray_icon(app, e); });
      !r)
    return r.error();
  startup_trace("tray created");

  // 15–17: icons and close handlers; a window the configuration did not create is skipped.
  if (app.has_window(MAIN_WINDOW))
    if (auto r = app.set_window_icons(MAIN_WINDOW); !r) return r.error();
  if (app.has_window(READER_WINDOW)) {
    if (auto r = app.set_window_icons(READER_WINDOW); !r) return r.error();
    app.on_close_request(READER_WINDOW, [&app, state] { return handle_reader_window_close(app, state); });
    // Loaded ahead of need, so that opening a book never waits for a web process to start.
    app.keep_page_loaded(READER_WINDOW);
  }
  if (app.has_window(MAIN_WINDOW)) {
    (void)app.set_window_title(MAIN_WINDOW, APP_TITLE);
    app.on_close_request(MAIN_WINDOW, [&app, state] { return handle_main_window_close(app, state); });
  }
  startup_trace("setup finished");
  return {};
}

void show_main_window(AppHandle& app) { (void)app.show_window(MAIN_WINDOW); }

void handle_tray_menu(AppHandle& app, std::string_view item_id) {
  if (item_id == "show") show_main_window(app);
  else if (item_id == "quit") app.flush_windows_then_exit(0, EXIT_FLUSH_BOUND);
}

void handle_tray_icon(AppHandle& app, TrayEvent event) {
  if (event == TrayEvent::LeftClickUp) show_main_window(app);
}

bool handle_reader_window_close(AppHandle& app, const AppState& state) {
  state.current_reader_publication->lock()->reset();
  (void)app.hide_window(READER_WINDOW);
  app.emit("reader-closed", "null");
  // The page stays loaded for the next book; after a heavy one it is replaced by a fresh page once it has saved.
  app.release_window_page(READER_WINDOW);
  return true;
}

bool handle_main_window_close(AppHandle& app, const AppState& state) {
  if (state.close_to_tray->load()) {
    (void)app.hide_window(MAIN_WINDOW);
    return true;
  }
  // The window stays up while both windows save what they still hold; the exit then ends the whole process.
  app.flush_windows_then_exit(0, EXIT_FLUSH_BOUND);
  return true;
}

}  // namespace brelm
