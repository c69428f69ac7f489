// The desktop web-view shell: the two configured windows, their pages, the command channel and events. The start-up
// creates it from the built-in configuration, connects its command handler to the dispatcher and runs its loop. This
// header carries no GTK or WebKit type; shell_gtk.cpp and its siblings implement it on GTK 3 + WebKitGTK 4.1.
//
// The page side, injected at document start into the top frame of both windows (app://localhost pages only):
//   window.__BRELM_HOST__ = {
//     windowLabel,                 // "main" or "reader"
//     invoke(command, args),       // Promise: the parsed JSON result, or an ArrayBuffer for a binary answer;
//                                  // rejects with the parsed JSON error: a string or {errorKey, message}
//     listen(event, handler),      // handler({event, payload}); returns the unlisten function
//     emit(event, payload),        // to every window, this one included (page to page through the host)
//   }
// invoke travels as `POST ipc://localhost/<percent-encoded command>` with the JSON arguments as body (text/plain, so
// no pre-flight). The host answers 200 with the reply's content type, or 400 with the error JSON. It takes a call only
// from one of its own two views, with `Origin: app://localhost`, while that view shows an app:// page; everything else
// gets 403 and never reaches the handler. Built-in operations use reserved names "plugin:<family>|<operation>"
// (arguments {label?, ...}; the label defaults to the calling window) and are checked against the configured grant.
// Host-to-page events are delivered by calling window.__BRELM_HOST__.__dispatch(event, payloadJson) in each window.
// Local files are loaded as "asset://localhost/" + encodeURIComponent(absolutePath), inside the configured scope.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "core/library_error.hpp"
#include "platform/page_ceiling.hpp"

namespace brelm {

// One command call of a page, the same shape as the dispatcher's CommandCall.
struct ShellCommandCall {
  std::string window_label;
  std::string name;
  std::string body;  // JSON text of the arguments
};

struct ShellReply {
  bool ok = false;
  std::string body;
  std::string content_type;  // "application/json"; "application/octet-stream" for bytes, "text/plain; …" for text
};

// Called exactly once, from any thread; the shell finishes the request on the GTK thread.
using ShellReplyFn = std::function<void(ShellReply)>;
// Called on the GTK thread for every call that passed the sender check. False = unknown name, not handled (the page
// gets an error answer).
using CommandHandler = std::function<bool(const ShellCommandCall&, ShellReplyFn)>;
// Asked on the GTK thread before a window closes; true prevents the close.
using CloseRequestHandler = std::function<bool()>;
// What the shell does after a window's web process ended without being asked (a crash, WebKit's kill at the memory
// ceiling, the host's end of a page that stopped answering): load the page again with `query` added to its address,
// after `delay`.
struct PageRecovery {
  std::string query;
  std::chrono::milliseconds delay{0};
};
// Asked on the GTK thread, with the window's label and how its process ended, when its web process ended.
using PageEndedHandler = std::function<PageRecovery(std::string_view label, PageEnd how)>;

// Paths the user handed to this process through a native dialog or a drop. A granted folder covers everything below
// it. Thread-safe: dialogs add on the GTK thread, commands check on their own threads.
class PathGrants {
 public:
  void grant(const std::filesystem::path& path);
  // True when the canonical form of `path` is a granted path or lies below a granted folder.
  bool covers(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> granted_;  // canonical (weakly, for a save target that does not exist yet)
};

struct ShellOptions {
  const AppConfig* config = nullptr;    // lives as long as the shell
  std::filesystem::path web_data_dir;   // the web views' storage (local storage, caches)
  ScopeVariables scope_variables;       // folders behind "$LOCALDATA" and "$APPLOCALDATA"
  bool developer_tools = false;
  bool automation = false;              // only a test build sets it: WebDriver drives the windows
};

class Shell {
 public:
  virtual ~Shell() = default;

  virtual void set_command_handler(CommandHandler handler) = 0;
  // Runs the GTK loop until an exit is requested; returns the exit code.
  virtual int run() = 0;
  // Hands the exit to the loop; the process ends with `code` once the loop returns.
  virtual void request_exit(int code) = 0;
  // Runs `task` on the GTK thread (soon, never inline). Callable from any thread.
  virtual void post_to_ui(std::function<void()> task) = 0;

  // Every window receives `event` with the payload (JSON text; "null" for none).
  virtual void emit_to_all(std::string_view event, std::string_view payload_json) = 0;

  // Window operations the host performs itself, by label, on the GTK thread; false for an unknown label.
  virtual bool show_window(std::string_view label) = 0;
  virtual bool hide_window(std::string_view label) = 0;
  virtual bool focus_window(std::string_view label) = 0;
  virtual bool set_window_title(std::string_view label, std::string_view title) = 0;
  // `opacity` 0..1 for the whole window; false also when it cannot be seen because no compositor runs (full
  // opacity is always applied).
  virtual bool set_window_opacity(std::string_view label, double opacity) = 0;
  // The window manager's menu of the window at the pointer; false when it cannot be opened.
  virtual bool show_window_menu(std::string_view label) = 0;
  virtual bool set_close_request_handler(std::string_view label, CloseRequestHandler handler) = 0;
  // The window's icons at several sizes (PNG bytes), for its title bar and the task bar.
  virtual bool set_window_icons(std::string_view label, const std::vector<std::string_view>& pngs) = 0;
  // The window stops drawing its start-up splash beneath its page (the page has painted its own); a window that
  // draws none ignores it.
  virtual void end_native_splash(std::string_view label) = 0;
  // Hears every event a page sends to all windows (page to page), on the GTK thread, before it is delivered.
  virtual void set_page_event_listener(std::function<void(std::string_view event, std::string_view payload_json)>
                                           listener) = 0;
  // Hears every packaged resource (a page's script, style sheet or font) answered to a page, on the GTK thread.
  virtual void set_resource_served_listener(std::function<void()> listener) = 0;

  virtual PathGrants& path_grants() = 0;

  // The window's page, each in a web process of its own: the library window's starts with the window; the reader
  // window's is started by the host ahead of need and kept while the window is hidden. Events sent while a page loads
  // wait for it; a window without a page receives none. Starting a page that waits to be loaded again after its
  // process ended loads it at once. False for an unknown label.
  virtual bool start_page(std::string_view label) = 0;
  virtual bool end_page(std::string_view label) = 0;
  // Ends the web process of the window's page at once, whatever its main thread is doing, and loads nothing in its
  // place: for a quit whose save a busy page let pass its bound. False for an unknown label.
  virtual bool end_page_process(std::string_view label) = 0;
  virtual bool page_running(std::string_view label) = 0;
  // Ends the page and its web process, and starts a fresh page in a new one at once.
  virtual bool replace_page(std::string_view label) = 0;
  // The private memory of the page's web process in bytes; none when it is not running or not known.
  virtual std::optional<std::uint64_t> page_memory_bytes(std::string_view label) = 0;
  // Decides how a page whose web process ended is loaded again; without one, the library page is loaded as it was
  // and the reader page with the mark of how it ended (interrupted_query), both at once.
  virtual void set_page_ended_handler(PageEndedHandler handler) = 0;
#ifdef BRELM_TEST_SEAMS
  // How many times the window's view has drawn itself on screen since the window was created (every view it had):
  // a frame, whatever asked for it (the page's rendering, a resize, an expose). What a settled page must leave still.
  virtual std::optional<std::uint64_t> frames_drawn(std::string_view label) = 0;
#endif
};

// Creates the windows (hidden) on one web context, and the library window's page; call on the main thread before
// anything else touches GTK. Fails when there is no display.
LibraryResult<std::unique_ptr<Shell>> create_shell(ShellOptions options);

// The user's local application-data folder ($XDG_DATA_HOME, by default ~/.local/share) and the data root in it.
std::filesystem::path local_data_folder();
std::filesystem::path shell_data_root();
ScopeVariables shell_scope_variables();

// The script injected into both windows' top frames; `window_label_json` is the label as a JSON string. `channel` is
// the window's bridge channel: the script sends it with every command and keeps it out of the page's reach, so only
// the top frame's bridge can call the host (child frames and workers of the same origin cannot).
std::string bridge_script(std::string_view window_label_json, std::string_view channel);
// A fresh random bridge channel (hexadecimal) for one window.
std::string new_bridge_channel();
// Whether the query of an ipc:// address carries exactly this channel ("channel=<hex>").
bool ipc_query_has_channel(std::string_view uri, std::string_view channel);

}  // namespace brelm
