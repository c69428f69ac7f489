// What the start-up and the window and tray handlers need of the desktop shell, as one small interface: paths,
// windows by label, events (it is the process's `HostEvents`), exit, the tray and the managed values. The GTK shell
// implements it; tests use a fake. Every call is made on the interface thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/window_control.hpp"
#include "core/app_state.hpp"
#include "core/host_events.hpp"
#include "core/library_error.hpp"
#include "platform/tray.hpp"
#include "sync/sync_worker.hpp"

namespace brelm {

class AppHandle : public WindowControl, public HostEvents {
 public:
  virtual ~AppHandle() = default;

  // The older per-application folder (named after the application identifier) and the local application-data
  // folder itself; none when the platform cannot say.
  virtual std::optional<std::filesystem::path> app_identifier_folder() = 0;
  virtual std::optional<std::filesystem::path> local_data_folder() = 0;

  // has_window, show_window, set_window_title, set_window_opacity, show_window_menu: see WindowControl.
  virtual LibraryResult<void> hide_window(std::string_view label) = 0;
  // Small and large icons from the executable's own icon data.
  virtual LibraryResult<void> set_window_icons(std::string_view label) = 0;
  // `handler` runs for every close request of the window before it closes; returning true keeps it open.
  virtual void on_close_request(std::string_view label, std::function<bool()> handler) = 0;

  // emit (broadcast to every window): see HostEvents.
  // Asks every window to save what it still holds (last position, counted reading time, pending preferences),
  // waits for their answers at most `bound`, then ends the process with `code`.
  virtual void flush_windows_then_exit(int code, std::chrono::milliseconds bound) = 0;
  // Starts the window's page ahead of need, hidden, once the library window has painted its first screen (or after
  // a bound), and keeps one loaded from then on: a page whose process dies is started again.
  virtual void keep_page_loaded(std::string_view label) { (void)label; }
  // The window closed: asks its page to save what it still holds (it has let go of its book on "reader-closed");
  // a page that held a heavy book, or did not answer within a short bound, is ended with its web process and a
  // fresh page started in its place. Starting the page for a book before then keeps it.
  virtual void release_window_page(std::string_view label) { (void)label; }

  virtual LibraryResult<void> create_tray(const TraySpec& spec, TrayMenuHandler on_menu,
                                          TrayEventHandler on_event) = 0;

  // The values commands receive under the argument keys "state" and "worker".
  virtual void manage_state(AppState state) = 0;
  virtual void manage_worker(SyncWorker worker) = 0;

  // Runs `job` on the blocking pool; nothing waits for it.
  virtual void spawn_blocking(std::function<void()> job) = 0;
  // As spawn_blocking, once the library window has painted its first screen (or after the same bound as the pages
  // kept loaded): work the first screen does not need never competes with it for the processor.
  virtual void spawn_blocking_after_first_paint(std::function<void()> job) { spawn_blocking(std::move(job)); }
  // Asked to stop once the process is ending; a long background job checks it between its steps.
  virtual std::stop_token background_stop() = 0;
};

}  // namespace brelm
