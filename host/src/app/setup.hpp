// The start-up step that runs on the interface thread once both windows exist: data root, state, database,
// background work, managed values, tray, window icons and close handlers, in one fixed order. Which failures end
// the process and which are ignored is decided here, in one visible sequence.
//
// Services that belong to later parts of the host are plugged in through `SetupServices`; an empty step is one
// whose service is not built yet and is skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/app_handle.hpp"
#include "content/resource_check.hpp"
#include "db/data_folder_migration.hpp"
#include "db/migrate_database.hpp"

namespace brelm {

inline constexpr std::string_view TRAY_ID = "brelm-main-tray";
inline constexpr std::string_view APP_TITLE = "Brelm Reader";
// How long quitting waits for the windows to save what they still hold.
inline constexpr std::chrono::milliseconds EXIT_FLUSH_BOUND{1500};

struct SetupServices {
  // Fatal on error. Creates the data root inside the local folder, copies older data without overwriting.
  std::function<LibraryResult<std::filesystem::path>(const std::filesystem::path& local_data,
                                                     const std::filesystem::path& app_folder)>
      migrate_data_folder = brelm::migrate_data_folder;
  // Fatal on error. Also loads close-to-tray and the content-cache limit into the state.
  std::function<LibraryResult<void>(AppState&)> migrate_database = [](AppState& s) { return brelm::migrate_database(s); };
  // Errors ignored. Reads what to check at its place in the order and gives the rest (judging every file, which
  // with a large library is most of the work): setup runs that on the blocking pool, and the listing and the
  // clean-up notice wait for it through the state's `resource_check`.
  std::function<LibraryResult<ResourceCheckRun>(const AppState&)> clean_up_library_resources;
  // Fatal on error.
  std::function<LibraryResult<void>(const AppState&)> recover_interrupted_transfers;
  // Cannot fail; runs as a task, nothing keeps its handle.
  std::function<void(AppState)> spawn_download_scheduler;
  // Errors ignored; runs on the blocking pool, setup never waits for it.
  std::function<LibraryResult<void>(const AppState&)> enforce_content_cache_limit;
  // Runs on the blocking pool; setup never waits for it nor sees its outcome.
  std::function<void(AppHandle&, AppState, std::stop_token)> refresh_covers_at_startup;
  // Fatal on error.
  std::function<LibraryResult<void>(AppHandle&, AppState)> resume_online_imports;
  // Cannot fail; hands the first library listing to the blocking pool so that the page's first call finds it ready.
  std::function<void(AppHandle&, const AppState&)> prefetch_library_listing;
  // Fatal on error (the client builder's text).
  std::function<LibraryResult<SyncWorker>()> new_reader_api_client = [] { return brelm::new_reader_api_client(); };
};

// Runs the start-up sequence. On error the message is the error's display text; nothing done before is undone.
LibraryResult<void> setup_app(AppHandle& app, const SetupServices& services);

// "Failed to setup app: error encountered during setup hook: <message>", written to standard error before the
// process ends with SETUP_FAILED_EXIT_CODE.
std::string setup_failure_message(const LibraryError& error);
inline constexpr int SETUP_FAILED_EXIT_CODE = 101;

// The tray and window handlers the setup attaches; public so the shell's tests can drive them.
void show_main_window(AppHandle& app);
void handle_tray_menu(AppHandle& app, std::string_view item_id);
void handle_tray_icon(AppHandle& app, TrayEvent event);
// Return true when the close is prevented.
bool handle_reader_window_close(AppHandle& app, const AppState& state);
bool handle_main_window_close(AppHandle& app, const AppState& state);

}  // namespace brelm
