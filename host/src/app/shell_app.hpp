// The application handle of the running process: what the start-up and the window and tray handlers need
// (`AppHandle`) and the host's events (`HostEvents`), both carried out by the desktop shell, the task runtime and
// the dispatcher's managed values. Lives as long as the process; used on the interface thread except `emit`.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "app/app_handle.hpp"
#include "app/dispatch.hpp"
#include "app/reader_page_policy.hpp"
#include "core/host_events.hpp"
#include "platform/runtime.hpp"
#include "platform/shell.hpp"

namespace brelm {

class ShellApp final : public AppHandle {
 public:
  ShellApp(Shell& shell, const AppConfig& config, Runtime& runtime);
  // Set once the dispatcher exists; the managed values go to it.
  void set_dispatcher(Dispatcher* dispatcher) { dispatcher_ = dispatcher; }

  std::optional<std::filesystem::path> app_identifier_folder() override;
  std::optional<std::filesystem::path> local_data_folder() override;
  bool has_window(std::string_view label) override;
  LibraryResult<void> show_window(std::string_view label) override;
  LibraryResult<void> hide_window(std::string_view label) override;
  LibraryResult<void> set_window_title(std::string_view label, std::string_view title) override;
  LibraryResult<void> set_window_opacity(std::string_view label, std::uint8_t alpha) override;
  LibraryResult<void> show_window_menu(std::string_view label) override;
  LibraryResult<void> set_window_icons(std::string_view label) override;
  void on_close_request(std::string_view label, std::function<bool()> handler) override;
  void emit(std::string_view event, std::string payload_json) override;
  void flush_windows_then_exit(int code, std::chrono::milliseconds bound) override;
  // Whether the exit has begun (the windows were asked to save); interface thread only.
  bool exiting() const { return exiting_; }
  LibraryResult<void> start_window_page(std::string_view label) override;
  void keep_page_loaded(std::string_view label) override;
  void release_window_page(std::string_view label) override;
  LibraryResult<void> create_tray(const TraySpec& spec, TrayMenuHandler on_menu, TrayEventHandler on_event) override;
  void manage_state(AppState state) override;
  void manage_worker(SyncWorker worker) override;
  void spawn_blocking(std::function<void()> job) override;
  void spawn_blocking_after_first_paint(std::function<void()> job) override;
  std::stop_token background_stop() override;

 private:
  void page_event(std::string_view event, std::string_view payload_json);
  void finish_exit();
  void finish_exit_past_bound();
  void await_first_paint();
  void first_paint_passed();
  void preload_pages();
  void finish_page_release(const std::string& label, const std::string& request_id, bool answered,
                           bool refused_by_bounds);
  PageRecovery page_ended(std::string_view label, PageEnd how);
  bool holds_book(std::string_view label);
  void release_memory_when_quiet();

  Shell& shell_;
  const AppConfig& config_;
  Runtime& runtime_;
  Dispatcher* dispatcher_ = nullptr;
  std::unique_ptr<TrayIcon> tray_;
  // The exit in progress: the windows still to answer its flush request (interface thread only).
  bool exiting_ = false;
  int exit_code_ = 0;
  std::string exit_request_id_;
  std::set<std::string, std::less<>> awaiting_;
  // Pages asked to save as their window closed, by window label: the request each one answers (interface thread
  // only).
  std::map<std::string, std::string, std::less<>> releasing_pages_;
  // Pages started ahead of need once the library window has painted (interface thread only).
  std::set<std::string, std::less<>> preloaded_labels_;
  bool preloaded_ = false;
  // Blocking-pool jobs held until the library window's first paint, or its bound (interface thread only).
  std::vector<std::function<void()>> after_first_paint_;
  bool awaiting_first_paint_ = false;
  bool first_painted_ = false;
  // Counts the calls of release_memory_when_quiet; only the latest one's delay ends in a release (interface thread
  // only).
  std::uint64_t release_calls_ = 0;
  SpareRestartBackoff spare_backoff_;
  SpareRestartBackoff library_backoff_;  // the library page that keeps dying, as the spare
  std::optional<AppState> state_;
};

}  // namespace brelm
