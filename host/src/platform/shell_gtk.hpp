// Private to the GTK shell (shell_*_gtk.cpp): the window record and the shell object the scheme handlers and window
// operations share. All members are touched on the GTK thread only, except where a comment says otherwise.
#pragma once

#include <webkit2/webkit2.h>

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "config/asset_scope.hpp"
#include "platform/page_memory_watch.hpp"
#include "platform/shell.hpp"

namespace brelm {

class GtkShell;

// Runs `task` on the GTK thread from the default main context's idle queue; usable from any thread at any time (a
// task posted after the loop has ended never runs).
void post_to_gtk_thread(std::function<void()> task);
bool on_gtk_thread();

// How the web view read one answer's stream: the number of reads (the last one found the end) and the most bytes one
// read asked for.
struct AnswerStreamStats {
  std::size_t reads = 0;
  std::size_t largest_request = 0;
};

// A stream over `body` that owns it; `on_end`, when given, runs on the reading thread when a read first finds the end.
GInputStream* answer_stream_new(std::string body, std::function<void(const AnswerStreamStats&)> on_end = {});

struct ShellWindow {
  GtkShell* shell = nullptr;
  const WindowConfig* config = nullptr;
  GtkWidget* window = nullptr;  // GtkWindow, owned by GTK
  WebKitWebView* view = nullptr;
  CloseRequestHandler on_close;
  // The last primary press on the page: start_dragging and the edge resize need its position and time.
  guint last_button = 0;
  gint last_x_root = 0, last_y_root = 0;
  guint32 last_press_time = 0;
  GdkWindowState state = GdkWindowState(0);
  // Where the window stood and how large it was when its page asked for full screen (GDK units): a window hidden
  // in full screen is put back there, as the window manager would have on leaving it.
  std::optional<GdkRectangle> before_fullscreen;
  bool edge_cursor = false;
  // The window's background is the splash (config.native_splash) from its show at start until end_native_splash.
  bool native_splash = false;
  struct SplashSize {
    int width = 0, height = 0, scale = 0;
    bool operator==(const SplashSize&) const = default;
  } splash_size;
  // The view is hidden over the splash until the page asks for its window to be shown.
  bool view_veiled = false;
  // What the top frame's bridge sends with every command; nothing else in the page holds it.
  std::string bridge_channel;
  // Whether the view shows a committed app:// document whose bridge can take events; until then events wait in
  // `held_events` (in order, at most MAX_HELD_EVENTS) and are delivered on commit.
  bool page_committed = false;
  std::vector<std::pair<std::string, std::string>> held_events;
  // The page's web process ended under it: the view is being loaded again (the library page as it was, the reader
  // page told that its book was interrupted), with `reload_query`, from the timer `reload_timer` while one waits.
  bool recovering = false;
  std::string reload_query;
  guint reload_timer = 0;
  // The view's web process, as found when its page committed (0 while unknown); the start time tells a reused pid
  // apart.
  pid_t process = 0;
  std::uint64_t process_start = 0;
  // Reader window only: how long its page has gone without answering, the tick that asks it for a sign of life and
  // ends it past the bound, the question's number (an answer to an older one, or to a view since ended, counts for
  // nothing), and whether the termination WebKit reports next is the host's own end of a silent page (reported as one
  // the API asked for).
  UnresponsiveWatch silence{UNRESPONSIVE_BOUND};
  guint silence_tick = 0;
  std::uint64_t question = 0;
  bool ending_silent = false;
  // Reader window only: when its page was last told that the reader touched the window.
  std::chrono::steady_clock::time_point input_told{};
  // Test build: the view's draws, counted from the GTK thread (see Shell::frames_drawn).
  std::uint64_t frames_drawn = 0;
};

inline constexpr std::size_t MAX_HELD_EVENTS = 256;
// The reader page hears "reader-input" at most this often while the reader's keys, presses, wheel or pointer go on:
// well inside the time its clock stays live after a touch.
inline constexpr std::chrono::milliseconds INPUT_NOTICE_INTERVAL{3000};

class GtkShell final : public Shell {
 public:
  explicit GtkShell(ShellOptions options);
  ~GtkShell() override;
  LibraryResult<void> start();

  void set_command_handler(CommandHandler handler) override { handler_ = std::move(handler); }
  int run() override;
  void request_exit(int code) override;
  void post_to_ui(std::function<void()> task) override;
  void emit_to_all(std::string_view event, std::string_view payload_json) override;
  bool show_window(std::string_view label) override;
  bool hide_window(std::string_view label) override;
  bool focus_window(std::string_view label) override;
  bool set_window_title(std::string_view label, std::string_view title) override;
  bool set_window_opacity(std::string_view label, double opacity) override;
  bool show_window_menu(std::string_view label) override;
  bool set_close_request_handler(std::string_view label, CloseRequestHandler handler) override;
  bool set_window_icons(std::string_view label, const std::vector<std::string_view>& pngs) override;
  void end_native_splash(std::string_view label) override;
  void set_page_event_listener(
      std::function<void(std::string_view event, std::string_view payload_json)> listener) override {
    page_listener_ = std::move(listener);
  }
  void page_event(std::string_view event, std::string_view payload_json) {
    if (page_listener_) page_listener_(event, payload_json);
  }
  void set_resource_served_listener(std::function<void()> listener) override {
    resource_listener_ = std::move(listener);
  }
  void resource_served() {
    if (resource_listener_) resource_listener_();
  }
  PathGrants& path_grants() override { return grants_; }
  bool start_page(std::string_view label) override;
  bool end_page(std::string_view label) override;
  bool end_page_process(std::string_view label) override;
  bool page_running(std::string_view label) override;
  bool replace_page(std::string_view label) override;
  std::optional<std::uint64_t> page_memory_bytes(std::string_view label) override;
  void set_page_ended_handler(PageEndedHandler handler) override { page_ended_ = std::move(handler); }
#ifdef BRELM_TEST_SEAMS
  std::optional<std::uint64_t> frames_drawn(std::string_view label) override;
#endif

  ShellWindow* window_by_label(std::string_view label);
  ShellWindow* window_by_view(WebKitWebView* view);
  const AppConfig& config() const { return *options_.config; }
  const AssetScopeMatcher& asset_scope() const { return asset_scope_; }
  const CommandHandler& command_handler() const { return handler_; }
  // A close request from any source (the page's title bar, the window manager): asks the handler, then hides.
  void close_requested(ShellWindow& window);
  bool on_ui_thread() const { return on_gtk_thread(); }
  // Load events of a window's view: held events go out once the page has committed.
  void page_load_changed(ShellWindow& window, WebKitLoadEvent event);
  // The view's web process ended without the shell asking (a crash, an out-of-memory kill).
  void web_process_terminated(ShellWindow& window, WebKitWebProcessTerminationReason reason);
  // Loads the page of a window whose web process ended, as its recovery says.
  void reload_after_end(ShellWindow& window);
  // A reader view's is-web-process-responsive changed; a page silent past the bound has its process ended.
  void responsiveness_changed(ShellWindow& window);
  // Every SILENCE_CHECK_INTERVAL: asks a shown page for a sign of life when one is due, and ends one silent past
  // the bound.
  void watch_silence(ShellWindow& window);
  void end_silent_page(ShellWindow& window);
  // A key, press, turn of the wheel or pointer move reached the window's view (see INPUT_NOTICE_INTERVAL).
  void window_touched(ShellWindow& window);

 private:
  void create_context();
  void create_window(const WindowConfig& config);
  void create_view(ShellWindow& w);
  void load_page(ShellWindow& w, std::string_view query);
  void paint_native_splash(ShellWindow& w);
  void show_with_splash(ShellWindow& w);
  void unveil_view(ShellWindow& w);
  void deliver_event(ShellWindow& w, const std::string& event, const std::string& payload);
  void note_web_process(ShellWindow& w);
  void watch_network_process();
  void network_process_ended();
  void stop_silence_watch(ShellWindow& w);

  ShellOptions options_;
  AssetScopeMatcher asset_scope_;
  WebKitWebContext* context_ = nullptr;
  std::vector<std::unique_ptr<ShellWindow>> windows_;
  CommandHandler handler_;
  std::function<void(std::string_view, std::string_view)> page_listener_;
  std::function<void()> resource_listener_;
  PageEndedHandler page_ended_;
  PathGrants grants_;
  std::atomic<int> exit_code_{0};
  bool loop_running_ = false;
  bool exit_requested_ = false;
  std::size_t automation_views_handed_ = 0;
  // Ends a web process past its window's memory ceiling (none only when the test build turns it off to measure it).
  std::unique_ptr<PageMemoryWatch> memory_watch_;
};

// shell_schemes_gtk.cpp: the app://, asset:// and ipc:// handlers.
void register_shell_schemes(GtkShell& shell, WebKitWebContext* context);
// shell_window_ops_gtk.cpp: the built-in operations a page may call ("plugin:window|minimize", ...). Answers
// synchronously on the GTK thread.
ShellReply run_builtin_operation(GtkShell& shell, ShellWindow& caller, std::string_view name, std::string_view body);
// shell_dialogs_gtk.cpp: the page's native dialogs ("plugin:dialog|open", "|save", "|message"), answered when the
// user closes them; picked paths are granted.
void run_dialog_operation(GtkShell& shell, ShellWindow& caller, std::string_view op, std::string_view body,
                          ShellReplyFn reply);
// shell_dialogs_gtk.cpp: the page's script dialogs (alert, confirm, prompt) as native message dialogs.
void attach_script_dialogs(ShellWindow& window);
// shell_window_ops_gtk.cpp: edge resize and press tracking on an undecorated window's view.
void attach_window_input(ShellWindow& window);

// shell_gtk.cpp: whether a window's page starts with the window (every window but the reader's, whose page the host
// starts ahead of need).
bool page_starts_with_window(const WindowConfig& config);

ShellReply json_reply(std::string body);
ShellReply error_reply(std::string_view message);

}  // namespace brelm
