// The start-up sequence against a recording fake shell: order of the steps, which failures end the process and which
// are ignored, and the handlers it attaches to the windows and the tray.
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "app/setup.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

// Stands in for the shell: most overrides append a line to `log`, and the services in `Fixture`
// push to the same vector, so one list shows how shell calls and service calls interleave. The
// lookups, the opacity call and the window menu call stay silent, so an expected log has no entry
// for them.
struct FakeApp : AppHandle {
  std::vector<std::string> log;
  // Resetting this makes both folder lookups return nothing, which is how a test takes the data
  // folder away.
  std::optional<std::filesystem::path> local;
  std::map<std::string, std::function<bool()>, std::less<>> close_handlers;
  std::vector<std::string> windows{"main", "reader"};
  std::optional<AppState> managed_state;
  TrayMenuHandler tray_menu;
  TrayEventHandler tray_event;
  bool fail_tray = false;
  // Stays at -1 until an exit is requested, so a test can tell "no exit" from an exit with code 0.
  int exit_code = -1;

  std::optional<std::filesystem::path> app_identifier_folder() override {
    if (!local) return std::nullopt;
    return *local / "com.brelm.reader";
  }
  std::optional<std::filesystem::path> local_data_folder() override { return local; }
  bool has_window(std::string_view label) override {
    return std::find(windows.begin(), windows.end(), label) != windows.end();
  }
  LibraryResult<void> show_window(std::string_view l) override { return note("show " + std::string(l)); }
  LibraryResult<void> hide_window(std::string_view l) override { return note("hide " + std::string(l)); }
  // Logs and then fails on purpose. Setup must carry on past it, which the `close-handler main`
  // entry after the title entry in the full sequence proves.
  LibraryResult<void> set_window_title(std::string_view l, std::string_view t) override {
    note("title " + std::string(l) + " " + std::string(t));
    return LibraryError::other("titles are best effort");
  }
  LibraryResult<void> set_window_opacity(std::string_view, std::uint8_t) override { return {}; }
  LibraryResult<void> show_window_menu(std::string_view) override { return {}; }
  LibraryResult<void> set_window_icons(std::string_view l) override { return note("icons " + std::string(l)); }
  void on_close_request(std::string_view l, std::function<bool()> h) override {
    note("close-handler " + std::string(l));
    close_handlers[std::string(l)] = std::move(h);
  }
  void emit(std::string_view e, std::string p) override { note("emit " + std::string(e) + " " + p); }
  // Only records the request and returns, so the test process lives on; the logged bound is in
  // milliseconds, as in `flush-exit 0 1500`.
  void flush_windows_then_exit(int code, std::chrono::milliseconds bound) override {
    note("flush-exit " + std::to_string(code) + " " + std::to_string(bound.count()));
    exit_code = code;
  }
  // The failure returns before anything is logged, so a failed tray leaves the previous step as
  // the last entry. Otherwise the first two menu entries are read without a size check, so the
  // spec must carry at least two.
  LibraryResult<void> create_tray(const TraySpec& spec, TrayMenuHandler m, TrayEventHandler e) override {
    if (fail_tray) return LibraryError::other("托盘不可用");
    note("tray " + spec.id + " " + spec.tooltip + " " + spec.menu[0].id + "/" + spec.menu[0].text + " " +
         spec.menu[1].id + "/" + spec.menu[1].text);
    tray_menu = std::move(m);
    tray_event = std::move(e);
    return {};
  }
  // Keeps a copy, yet tests can still steer the handlers through it: the close-to-tray flag and
  // the current publication are reached through pointers that the copy shares.
  void manage_state(AppState s) override {
    note("manage state");
    managed_state = s;
  }
  void manage_worker(SyncWorker) override { note("manage worker"); }
  // Runs the job at once on the calling thread. That fixes the log order: the job's own entries
  // come directly after `spawn` and before the next setup step.
  void spawn_blocking(std::function<void()> job) override {
    note("spawn");
    job();
  }
  // Held as the shell holds them until the library window has painted; run_held stands for that moment.
  std::vector<std::function<void()>> held;
  void spawn_blocking_after_first_paint(std::function<void()> job) override {
    note("after first paint");
    held.push_back(std::move(job));
  }
  void run_held() {
    // `held` is emptied before the first job runs, so a job that queues another does not change
    // the vector being walked, and a second call does not repeat old jobs.
    for (auto& job : std::exchange(held, {})) job();
  }
  void keep_page_loaded(std::string_view l) override { note("keep-loaded " + std::string(l)); }
  void release_window_page(std::string_view l) override { note("release " + std::string(l)); }
  std::stop_token background_stop() override { return process_end.get_token(); }
  std::stop_source process_end;

  // Always succeeds, which lets an override log and return its result in one expression.
  LibraryResult<void> note(std::string s) {
    log.push_back(std::move(s));
    return {};
  }
};

// A fake app with a temporary data folder and services that log their own names. The lambdas keep
// a reference to `app.log`, so a fixture must stay where it was built: a copy's services would
// still write to the first one's log.
struct Fixture {
  test::TempDir dir;
  FakeApp app;
  SetupServices services;
  Fixture() {
    app.local = dir.path();
    // Null means the step is skipped, so the log starts with `migrate`.
    services.migrate_data_folder = nullptr;
    auto& log = app.log;
    services.migrate_database = [&log](AppState& s) -> LibraryResult<void> {
      log.push_back("migrate");
      s.close_to_tray->store(false);  // as the stored setting would
      return {};
    };
    // Works in two parts: the call itself logs `clean-up`, and the run it returns logs `check
    // files` when the spawned job executes it. The run ends in an error that setup must not pass
    // on.
    services.clean_up_library_resources = [&log](const AppState&) -> LibraryResult<ResourceCheckRun> {
      log.push_back("clean-up");
      return ResourceCheckRun([&log]() -> LibraryResult<std::uint64_t> {
        log.push_back("check files");
        return LibraryError::io("disk gone");
      });
    };
    services.recover_interrupted_transfers = [&log](const AppState&) -> LibraryResult<void> {
      log.push_back("recover");
      return {};
    };
    services.spawn_download_scheduler = [&log](AppState) { log.push_back("scheduler"); };
    // Fails on purpose as well, but only when the held jobs run, after setup has already returned.
    services.enforce_content_cache_limit = [&log](const AppState&) -> LibraryResult<void> {
      log.push_back("cache-limit");
      return LibraryError::io("busy");
    };
    services.refresh_covers_at_startup = [&log](AppHandle&, AppState, std::stop_token stop) {
      // The pass is handed the process's end, so that it can stop when the process does.
      log.push_back(stop.stop_possible() ? "covers" : "covers without a stop");
    };
    services.resume_online_imports = [&log](AppHandle&, AppState) -> LibraryResult<void> {
      log.push_back("online");
      return {};
    };
  }
};

TEST(setup_sequence, runs_every_step_in_order_and_ignores_best_effort_failures) {
  Fixture f;
  ASSERT_TRUE(setup_app(f.app, f.services));
  // The two `after first paint` entries mark jobs being queued, not run; `cache-limit` and
  // `covers` are therefore absent here.
  const std::vector<std::string> expected = {
      "migrate", "clean-up", "spawn", "check files", "recover", "scheduler", "after first paint", "after first paint", "online",
      "manage state", "manage worker",
      "tray brelm-main-tray Brelm Reader show/显示 Brelm Reader quit/退出",
      "icons main", "icons reader", "close-handler reader", "keep-loaded reader", "title main Brelm Reader",
      "close-handler main"};
  EXPECT_EQ(f.app.log, expected);
  // The cache trim and the cover refresh wait for the first paint, in their order, and fail nothing then.
  f.app.run_held();
  // Compares only what was logged after setup, by skipping the first `expected.size()` entries.
  EXPECT_EQ(std::vector<std::string>(f.app.log.begin() + static_cast<std::ptrdiff_t>(expected.size()), f.app.log.end()),
            (std::vector<std::string>{"cache-limit", "covers"}));
  EXPECT_TRUE(std::filesystem::is_directory(f.dir / "Brelm-Reader"));
  EXPECT_EQ(f.app.managed_state->data_root, f.dir / "Brelm-Reader");
}

TEST(setup_sequence, a_fatal_step_stops_setup_with_its_message) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> break_it;
    const char* message;
    // The log entry that must be the last one when setup gives up; null where the case names no
    // such entry.
    const char* last_step;
  };
  const Case cases[] = {
      {"database",
       [](Fixture& f) {
         f.services.migrate_database = [](AppState&) -> LibraryResult<void> {
           return LibraryError::database("file is not a database");
         };
       },
       "Failed to setup app: error encountered during setup hook: 数据库操作失败：file is not a database", nullptr},
      {"no data folder", [](Fixture& f) { f.app.local.reset(); },
       "Failed to setup app: error encountered during setup hook: 应用数据目录不可用", nullptr},
      {"transfers",
       [](Fixture& f) {
         // The replacement logs nothing, so the last entry is `check files`, written by the inline
         // job just before this step.
         f.services.recover_interrupted_transfers = [](const AppState&) -> LibraryResult<void> {
           return LibraryError::database("locked");
         };
       },
       "Failed to setup app: error encountered during setup hook: 数据库操作失败：locked", "check files"},
      {"worker",
       [](Fixture& f) {
         // The plain http address makes building the client fail. By then the state has been
         // handed over but the worker has not, hence `manage state` as the last entry.
         f.services.new_reader_api_client = [] { return brelm::new_reader_api_client("http://insecure/api/"); };
       },
       "Failed to setup app: error encountered during setup hook: Reader API 必须使用 HTTPS", "manage state"},
      {"tray", [](Fixture& f) { f.app.fail_tray = true; },
       "Failed to setup app: error encountered during setup hook: 托盘不可用", "manage worker"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture for each case, so one broken service or leftover log entry cannot affect the
    // next.
    Fixture f;
    c.break_it(f);
    auto r = setup_app(f.app, f.services);
    ASSERT_FALSE(r);
    EXPECT_EQ(setup_failure_message(r.error()), c.message);
    EXPECT_EQ(std::count(f.app.log.begin(), f.app.log.end(), "tray brelm-main-tray"), 0);
    if (c.last_step) {
      ASSERT_FALSE(f.app.log.empty());
      EXPECT_EQ(f.app.log.back(), c.last_step);
    } else {
      EXPECT_TRUE(f.app.log.empty() || f.app.log.back() != "manage state");
    }
  }
  EXPECT_EQ(SETUP_FAILED_EXIT_CODE, 101);
}

TEST(setup_sequence, steps_without_a_service_are_skipped_and_missing_windows_too) {
  Fixture f;
  // Drops all the logging services at once; `manage state` as the first entry then shows that the
  // skipped steps do not even spawn or queue a job.
  f.services = SetupServices{};
  f.services.migrate_data_folder = nullptr;
  f.services.migrate_database = nullptr;
  // With no reader window, setup must not attach a handler to it, while the main window still gets
  // its own.
  f.app.windows = {"main"};
  ASSERT_TRUE(setup_app(f.app, f.services));
  EXPECT_EQ(f.app.log.front(), "manage state");
  EXPECT_EQ(f.app.close_handlers.count("reader"), 0u);
  EXPECT_EQ(f.app.close_handlers.count("main"), 1u);
}

TEST(close_handlers, reader_close_hides_forgets_the_publication_and_tells_the_windows) {
  Fixture f;
  ASSERT_TRUE(setup_app(f.app, f.services));
  auto& state = *f.app.managed_state;
  *state.current_reader_publication->lock() = "book-1";
  f.app.log.clear();
  EXPECT_TRUE(f.app.close_handlers["reader"]());
  EXPECT_FALSE(state.current_reader_publication->lock()->has_value());
  // The page is not ended with the window: it is released (kept, or replaced after a heavy book).
  EXPECT_EQ(f.app.log, (std::vector<std::string>{"hide reader", "emit reader-closed null", "release reader"}));
  // Closing it again while hidden does the same.
  f.app.log.clear();
  EXPECT_TRUE(f.app.close_handlers["reader"]());
  EXPECT_EQ(f.app.log, (std::vector<std::string>{"hide reader", "emit reader-closed null", "release reader"}));
}

TEST(close_handlers, main_close_hides_with_close_to_tray_and_exits_without) {
  Fixture f;
  ASSERT_TRUE(setup_app(f.app, f.services));
  auto& state = *f.app.managed_state;
  // The fixture's migration stored false, so the flag is switched on here. The same handler gives
  // both outcomes below without being attached again, so it reads the flag at each close and not
  // once during setup.
  state.close_to_tray->store(true);
  f.app.log.clear();
  EXPECT_TRUE(f.app.close_handlers["main"]());
  EXPECT_EQ(f.app.log, (std::vector<std::string>{"hide main"}));
  EXPECT_EQ(f.app.exit_code, -1);
  state.close_to_tray->store(false);
  f.app.close_handlers["main"]();
  EXPECT_EQ(f.app.log.back(), "flush-exit 0 1500");
  EXPECT_EQ(f.app.exit_code, 0);
}

TEST(close_handlers, tray_menu_and_clicks) {
  Fixture f;
  ASSERT_TRUE(setup_app(f.app, f.services));
  f.app.log.clear();
  // Other tray events and unknown menu ids must do nothing at all, not even log a call.
  f.app.tray_event(TrayEvent::Other);
  f.app.tray_menu("unknown");
  EXPECT_TRUE(f.app.log.empty());
  f.app.tray_event(TrayEvent::LeftClickUp);
  f.app.tray_menu("show");
  EXPECT_EQ(f.app.log, (std::vector<std::string>{"show main", "show main"}));
  f.app.tray_menu("quit");
  // Only `flush_windows_then_exit` sets this code, so 0 shows that quitting from the tray also
  // goes through the flush.
  EXPECT_EQ(f.app.exit_code, 0);
}

}  // namespace
}  // namespace brelm
