#include "app/run.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/account_wiring.hpp"
#include "app/background_stop.hpp"
#include "app/dispatch.hpp"
#include "app/import_wiring.hpp"
#include "app/note_page_sources.hpp"
#include "app/setup.hpp"
#include "app/shell_app.hpp"
#include "cloud/cloud_catalogue.hpp"
#include "cloud/transfer_recovery.hpp"
#include "cloud/transfer_runs.hpp"
#include "commands/command_helpers.hpp"
#include "config/app_config.hpp"
#include "content/content_cache_files.hpp"
#include "content/library_sweep.hpp"
#include "content/resource_check.hpp"
#include "db/listing_prefetch.hpp"
#include "db/migrate_database.hpp"
#include "db/note_images.hpp"
#include "formats/import_staging.hpp"
#include "library/covers.hpp"
#include "online/import_recovery.hpp"
#include "online/online_import_service.hpp"
#include "platform/child_watchdog.hpp"
#include "platform/memory_pages.hpp"
#include "platform/runtime.hpp"
#include "platform/shell.hpp"
#include "platform/single_instance.hpp"
#include "platform/startup_trace.hpp"
#ifdef BRELM_TEST_SEAMS
#include "platform/shell_test_seams.hpp"
#include "online/source_network_test_seams.hpp"
#endif

namespace brelm {
namespace {

constexpr std::size_t CONFIG_THREAD_STACK = 8 * 1024 * 1024;

struct ConfigJob {
  std::optional<AppConfig> config;
  bool failed = false;
};

void* build_config(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  try {
    job->config = build_app_config(packaged_resources());
  } catch (const std::exception&) {
    job->failed = true;
  }
  return nullptr;
}

// The configuration is built once, on its own thread with an 8 MiB stack, and waited for.
std::optional<AppConfig> build_config_on_its_thread() {
  ConfigJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, CONFIG_THREAD_STACK);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_config, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  if (job.failed || !job.config) {
    std::fprintf(stderr, "the generated application context failed during its creation\n");
    return std::nullopt;
  }
  return std::move(job.config);
}

// The start-up steps whose services exist; setup.hpp keeps their order and which failures are ignored.
SetupServices startup_services(Runtime& runtime) {
  SetupServices services;
  services.migrate_database = [](AppState& s) -> LibraryResult<void> {
    if (auto r = migrate_database(s); !r) return r.error();
    // Page-note images last: a note whose page cannot be read keeps its image and never stops the start; the sweep
    // of unreferenced images may fail without failing it.
    if (auto r = refresh_page_note_images(s, {}, note_page_sources()); !r) return r.error();
    (void)remove_unreferenced_note_images(s);
    return {};
  };
  services.clean_up_library_resources = [](const AppState& s) {
    // Page notes save their images while the pages can still be read, recording no sync change.
    return begin_resource_check(s, [](const AppState& state, const std::string& id) {
      return refresh_page_note_images(state, {id, false, true}, note_page_sources());
    });
  };
  services.refresh_covers_at_startup = refresh_covers_at_startup;
  // Beside the start, on the blocking pool: staging folders and temporaries left by imports and writes that the last
  // exit cut short (nothing ever reads them; listing every book's folder would hold the first listing back, and
  // what this run writes meanwhile is newer than the cut-off), then the cache trim.
  services.enforce_content_cache_limit = [started = std::filesystem::file_time_type::clock::now()](const AppState& s) {
    remove_stale_staging_folders(s.data_root / "library", started);
    // Folders of imports whose rows never committed: by the same cut-off, never one this run is writing.
    (void)remove_unnamed_library_folders(s, started);
    for (const char* folder : {"reader-notes/images", "cloud-covers", "reader-avatars", "reading-statistics/covers"}) {
      remove_stale_temporaries_in(s.data_root / folder, started);
    }
    startup_trace("import leftovers swept");
    return enforce_content_cache_limit(s);
  };
  services.recover_interrupted_transfers = [](const AppState& s) { return recover_interrupted_transfers(s); };
  services.prefetch_library_listing = [](AppHandle& app, const AppState& s) {
    startup_listing_prefetch().queue();
    app.spawn_blocking([s] {
      startup_listing_prefetch().run(s);
      startup_trace("library listing prefetched");
    });
  };
  services.spawn_download_scheduler = [&runtime](AppState s) {
    spawn_download_scheduler(s, TransferServices{system_account_services().base_url, system_account_token_store(),
                                                 &runtime});
  };
  return services;
}

}  // namespace

// How long a launch waits for a copy that holds the data root and is quitting (or does not answer): its windows'
// save, then the exit's own work. That work is the background stop (a request in flight gives up within about a
// second), the pools' running jobs (a long read gives up only between its pieces, and a cover or an import may be
// mid-file), the database's checkpoint and the web views' end. On an empty library it takes about a tenth of a
// second; it is allowed 28.5 s so that a copy busy with a heavy book still hands over, as the wait always allowed.
constexpr std::chrono::milliseconds EXIT_WORK_ALLOWANCE{28'500};
constexpr std::chrono::milliseconds HANDOVER_WAIT = EXIT_FLUSH_BOUND + EXIT_WORK_ALLOWANCE;
// A launch that waited that long and still found the old copy holding the data root.
constexpr int HANDOVER_FAILED_EXIT_CODE = 1;

int run(int argc, char** argv) {
  startup_trace("run");
  return_large_blocks_when_freed();
  return_large_blocks_when_freed_in_children();
  std::optional<AppConfig> config = build_config_on_its_thread();
  if (!config) return SETUP_FAILED_EXIT_CODE;
  startup_trace("configuration built");
  wire_import_services();

  // A second launch on the same data root shows the first one's library window and ends; a launch while the first
  // is quitting waits for it to end and starts in its place.
  auto handover = SingleInstance::acquire_or_show(shell_data_root(), HANDOVER_WAIT);
  if (!handover.instance) return handover.shown ? 0 : HANDOVER_FAILED_EXIT_CODE;
  auto instance = std::move(handover.instance);
  // Before GTK, WebKit or the runtime start a thread or a helper: the watchdog is forked from a one-thread process,
  // and it must see every web process from the first one on.
  if (start_child_watchdog() < 0) std::fprintf(stderr, "the helper-process watchdog did not start\n");

  ShellOptions options;
  options.config = &*config;
  options.web_data_dir = shell_data_root() / "webview";
  options.scope_variables = shell_scope_variables();
#ifdef BRELM_TEST_SEAMS
  // The release entry reads no arguments; the test build lets WebDriver take the windows over.
  apply_test_arguments(argc, argv, options);
  apply_source_network_seam_from_environment();
#else
  (void)argc;
  (void)argv;
#endif
  auto shell = create_shell(std::move(options));
  if (!shell) {
    std::fprintf(stderr, "running the application failed: %s\n", library_error_message(shell.error()).c_str());
    return SETUP_FAILED_EXIT_CODE;
  }
  Shell& sh = **shell;

  Runtime runtime;
  runtime.set_interface_poster([&sh](std::function<void()> step) { sh.post_to_ui(std::move(step)); });
  ShellApp app(sh, *config, runtime);
  Dispatcher dispatcher(runtime, app);
  app.set_dispatcher(&dispatcher);
  dispatcher.set_window_control(&app);

  CommandHandler commands = [&dispatcher](const ShellCommandCall& call, ShellReplyFn reply) {
    return dispatcher.dispatch({call.window_label, call.name, call.body}, [reply](CommandReply r) {
      reply(ShellReply{r.ok, std::move(r.body), std::move(r.content_type)});
    });
  };
#ifdef BRELM_TEST_SEAMS
  commands = with_e2e_test_commands(sh, std::move(commands));
  if (startup_trace_enabled()) commands = with_startup_trace(std::move(commands));
#endif
  sh.set_command_handler(std::move(commands));
  set_path_grant_check([&sh](const std::filesystem::path& p) { return sh.path_grants().covers(p); });
  // From the quit's start (the windows' save) a launch is told to wait for this copy's end: the window it would show
  // closes with the quit.
  instance->listen([&app] { show_main_window(app); }, [&app] { return app.exiting(); });

  // The windows exist and load the interface; setup runs on the interface thread once the loop is up. Commands that
  // arrive before it registered the state answer "state not managed", which the interface retries.
  SetupServices services = startup_services(runtime);
  // Interrupted online imports resume with the shell's events, which may be emitted from their own threads.
  services.resume_online_imports = [&app](AppHandle&, AppState state) {
    set_cloud_history_restore([](const AppState& s, std::string_view account, std::string_view cloud,
                                 std::string_view local) {
      const auto account_services = system_account_services();
      return restore_cloud_publication(s, account_services.tokens, account_services.base_url, account, cloud, local);
    });
    return resume_online_imports(online_import_env(state, &app));
  };
  sh.post_to_ui([&app, &sh, &services] {
    startup_trace("event loop running");
    if (auto r = setup_app(app, services); !r) {
      std::fprintf(stderr, "%s\n", setup_failure_message(r.error()).c_str());
      sh.request_exit(SETUP_FAILED_EXIT_CODE);
    }
  });
  int code = sh.run();
  instance->stop_listening();  // from here on a launch waits for this copy to end
  end_background_work(runtime);  // bounded: nothing in flight holds the exit, the next start picks it up again
  // The held connection closes last and folds the database's log into its file, also when a task the runtime
  // dropped still holds a copy of the state.
  if (auto state = dispatcher.managed().state(); state && state->database_hold) state->database_hold->reset();
  return code;
}

}  // namespace brelm
