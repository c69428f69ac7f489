// The shell on GTK 3 + WebKitGTK 4.1: one web context shared by both views (local storage and Web Locks cross the
// windows), the windows created hidden from the configuration, the GTK loop, navigation policy, events and exit.
// Each view has a web process of its own, so a heavy book never holds the library window up; the reader window's
// view is started by the host ahead of need and may be replaced by a fresh one (shell_page_process_gtk.cpp holds
// the page's process: its start, end, replacement and recovery).
#include "platform/page_ceiling.hpp"
#include "platform/shell_gtk.hpp"
#include "platform/splash_gtk.hpp"
#include "platform/startup_trace.hpp"

#include <boost/json/serialize.hpp>
#include <algorithm>
#include <boost/json/string.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace brelm {
namespace {

constexpr const char* APP_ORIGIN_PREFIX = "app://localhost/";

std::atomic<std::thread::id> gtk_thread{};

struct PostedTask {
  std::function<void()> task;
};

gboolean run_posted(gpointer data) {
  auto* posted = static_cast<PostedTask*>(data);
  posted->task();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<PostedTask*>(data); }

// The web processes' memory-pressure handler frees WebKit's caches (decoded images, fonts, the script heap's
// garbage) once a process passes a share of its limit. It is not the ceiling (the host's memory watch is, see
// page_ceiling.hpp); both windows' processes get these values, as they share the context.
WebKitMemoryPressureSettings* reader_memory_pressure_settings() {
  MemoryPressureValues values = web_process_memory_pressure();
#ifdef BRELM_TEST_SEAMS
  // The test build's benchmark sets a shorter poll beside ours, to measure what it costs.
  if (const char* given = std::getenv("BRELM_TEST_MEMORY_POLL_SECONDS"); given && *given) {
    if (const double seconds = std::atof(given); seconds > 0) values.poll_interval_seconds = seconds;
  }
#endif
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, values.memory_limit_mb);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, values.conservative_threshold);
  webkit_memory_pressure_settings_set_strict_threshold(settings, values.strict_threshold);
  webkit_memory_pressure_settings_set_kill_threshold(settings, values.kill_threshold);
  if (values.poll_interval_seconds > 0) {
    webkit_memory_pressure_settings_set_poll_interval(settings, values.poll_interval_seconds);
  }
  return settings;
}

// How long a reader page may stay silent before the host ends it; the test build may change it, to measure a book
// whose open holds the page past the bound.
std::chrono::milliseconds unresponsive_bound() {
#ifdef BRELM_TEST_SEAMS
  if (const char* given = std::getenv("BRELM_TEST_UNRESPONSIVE_BOUND_MS"); given && *given) {
    const long long ms = std::atoll(given);
    if (ms > 0) return std::chrono::milliseconds(ms);
  }
#endif
  return UNRESPONSIVE_BOUND;
}

void enable_feature(WebKitSettings* settings, WebKitFeatureList* features, const char* identifier, bool enabled) {
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0) {
      webkit_settings_set_feature_enabled(settings, feature, enabled);
      return;
    }
  }
  g_warning("WebKit feature %s is not available", identifier);
}

bool is_app_uri(const char* uri) { return uri && g_str_has_prefix(uri, APP_ORIGIN_PREFIX); }

bool is_external_web_uri(const char* uri) {
  return uri && (g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://"));
}

// Navigation stays inside app://; frames may also show blob:, data: and about: documents (EPUB content). A view
// that a page sends to one of those at top level loses its bridge, and the command channel refuses it, because it
// checks that the view shows an app:// page. An http(s) link the user follows opens in the system browser instead.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool allowed = is_app_uri(uri) || g_str_has_prefix(uri, "blob:") || g_str_has_prefix(uri, "data:") ||
                 g_str_has_prefix(uri, "about:");
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) allowed = false;
  if (allowed) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (is_external_web_uri(uri) && webkit_navigation_action_is_user_gesture(action)) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    gtk_show_uri_on_window(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr, uri, GDK_CURRENT_TIME, nullptr);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open never makes a window of its own.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// WebKit's own menu (Copy, Back, Reload, Open Frame in New Window) never shows, in any frame: the pages offer their
// own menus from the DOM's contextmenu event, and one the page leaves alone (a gesture in a frame without scripts, a
// spot with no menu of its own) opens nothing. Reload would drop the page's unsaved state.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  window->shell->close_requested(*window);
  return TRUE;  // the window is never destroyed while the shell runs; hiding stands in for closing
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<ShellWindow*>(data)->state = event->new_window_state;
  return FALSE;
}

GtkWidget* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkWidget*>(data);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  // Test build: the start-up trace notes when each page has committed and finished loading.
  if (event == WEBKIT_LOAD_COMMITTED) startup_trace("page " + window->config->label + " committed");
  if (event == WEBKIT_LOAD_FINISHED) startup_trace("page " + window->config->label + " loaded");
  window->shell->page_load_changed(*window, event);
}

// Only the view the window holds counts: a view taken out of its window lives on until the idle queue destroys it.
void on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  if (window->view == view) window->shell->responsiveness_changed(*window);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  window->shell->web_process_terminated(*window, reason);
}


// Whether a graphics driver offers a render node. Without one, WebKit's GL would run on Mesa's software rasteriser,
// which costs each start a second or more and the web process about 120 MiB; its own CPU painting is faster then.
bool has_gpu_render_node() {
  std::error_code error;
  for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

// libglvnd reads its list of EGL vendors once, at a process's first EGL call; with the list empty it offers no
// display. The host's first EGL call comes as the web context is made, where WebKit opens a display; Mesa's only one
// here is its software rasteriser, which loads LLVM with it: 10 MiB written in the host (8 of it LLVM's relocated
// tables), 50 MiB resident and 60 to 80 ms of every start. Without a render node the views draw with the CPU and hand
// the host shared-memory buffers, so it draws them without a display; the web processes need theirs (WebKit stops
// without one), so the list is emptied for the host's first call only.
constexpr const char* EGL_VENDOR_FILES = "__EGL_VENDOR_LIBRARY_FILENAMES";
bool host_egl_vendors_hidden = false;

void hide_egl_vendors_from_host() {
  if (has_gpu_render_node() || g_getenv(EGL_VENDOR_FILES)) return;  // a list the user set is left as it is
  g_setenv(EGL_VENDOR_FILES, "", TRUE);
  host_egl_vendors_hidden = true;
}

// Called once the host's first EGL call is behind it: the web processes started after it see the usual vendors.
void restore_egl_vendors() {
  if (host_egl_vendors_hidden) g_unsetenv(EGL_VENDOR_FILES);
  host_egl_vendors_hidden = false;
}

std::string json_string(std::string_view text) { return boost::json::serialize(boost::json::string(text)); }

}  // namespace

// The reader window's page is started by the host (after the library window's first paint, or for a book).
bool page_starts_with_window(const WindowConfig& config) { return config.label != READER_WINDOW_LABEL; }

GtkShell::GtkShell(ShellOptions options)
    : options_(std::move(options)), asset_scope_(options_.config->asset_scope, options_.scope_variables) {
  gtk_thread.store(std::this_thread::get_id());
}

GtkShell::~GtkShell() {
  // The views go first: each one's web process is asked to end with it, and the context's network process after
  // them. The watchdog (child_watchdog.hpp) ends whatever of them outlives the process.
  for (auto& w : windows_) {
    if (w->reload_timer) g_source_remove(w->reload_timer);
    if (w->silence_tick) g_source_remove(w->silence_tick);
    if (w->view) gtk_widget_destroy(GTK_WIDGET(w->view));
    w->view = nullptr;
    if (w->window) gtk_widget_destroy(w->window);
  }
  if (context_) g_object_unref(context_);
  // Lets WebKit send its goodbyes before the process ends.
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

// Test build's trace: a GTK thread held longer than this (a long handler, a burst of work ahead of a command's
// request) is written to the trace, found by a high-priority tick that comes late.
static constexpr gint64 HELD_TRACE_US = 60'000;

static void watch_gtk_thread() {
  static gint64 last = 0;
  last = g_get_monotonic_time();
  g_timeout_add_full(
      G_PRIORITY_HIGH, 10,
      +[](gpointer) -> gboolean {
        const gint64 now = g_get_monotonic_time();
        if (now - last > HELD_TRACE_US) {
          char line[96];
          std::snprintf(line, sizeof line, "gtk thread held %.1f ms, to %.1f", (now - last) / 1000.0,
                        g_get_real_time() / 1000.0);
          startup_trace(line);
        }
        last = now;
        return G_SOURCE_CONTINUE;
      },
      nullptr, nullptr);
}

// Test build: BRELM_TEST_MEMORY_WATCH=off runs without the host's memory watch, for the benchmark that weighs what
// it costs an idle app.
static bool memory_watch_wanted() {
#ifdef BRELM_TEST_SEAMS
  if (const char* given = std::getenv("BRELM_TEST_MEMORY_WATCH"); given && std::string_view(given) == "off") {
    return false;
  }
#endif
  return true;
}

LibraryResult<void> GtkShell::start() {
  if (startup_trace_calls_enabled()) watch_gtk_thread();
  if (memory_watch_wanted()) {
    memory_watch_ = std::make_unique<PageMemoryWatch>([this](const std::string& label, std::uint64_t bytes) {
      const bool network = label == NETWORK_PROCESS_LABEL;
      const std::string whose = network ? "network process" : "web process of the " + label + " window";
      std::fprintf(stderr, "the %s passed its memory ceiling (%llu MiB resident); it is ended\n", whose.c_str(),
                   static_cast<unsigned long long>(bytes >> 20));
      startup_trace("page " + label + " past its ceiling (" + std::to_string(bytes >> 20) + " MiB resident)");
      if (network) post_to_ui([this] { network_process_ended(); });
    });
  }
  create_context();
  startup_trace("web context created");
  for (const auto& w : options_.config->windows) {
    create_window(w);
    startup_trace("window " + w.label + " created");
  }
  // A window that draws its own splash is shown at once, long before its page could draw (see splash_gtk.hpp).
  for (const auto& record : windows_) {
    if (record->native_splash) show_with_splash(*record);
  }
  return {};
}

void GtkShell::create_context() {
  const std::string data = options_.web_data_dir.string();
  const std::string cache = (options_.web_data_dir / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitMemoryPressureSettings* pressure = reader_memory_pressure_settings();
  context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                             "memory-pressure-settings", pressure, nullptr));
  restore_egl_vendors();
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(manager);
  // Two local pages, never browsed: no page cache to go back to, and the smallest memory caches.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_shell_schemes(*this, context_);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer user_data) {
                       auto* shell = static_cast<GtkShell*>(user_data);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       const auto& v = shell->config().version;
                       webkit_application_info_set_name(info, shell->config().product_name.c_str());
                       webkit_application_info_set_version(info, v.major, v.minor, v.patch);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       // The driver's first browsing context is the library window; both views are controlled by
                       // automation, so the reader window shows up among the window handles as well.
                       ShellWindow* main = shell->window_by_label(MAIN_WINDOW_LABEL);
                       g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view),
                                        main ? main->view : nullptr);
                     }),
                     this);
  }
}

void GtkShell::create_window(const WindowConfig& config) {
  auto record = std::make_unique<ShellWindow>();
  ShellWindow& w = *record;
  w.shell = this;
  w.config = &config;
  w.silence = UnresponsiveWatch(unresponsive_bound());

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w.window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w.window), config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (config.center) gtk_window_set_position(GTK_WINDOW(w.window), GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(GTK_WINDOW(w.window), config.decorations);
  const auto& icon = options_.config->default_window_icon;
  if (icon.rgba.size() == static_cast<std::size_t>(icon.width * icon.height * 4)) {
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                  icon.width * 4);
    gtk_window_set_icon(GTK_WINDOW(w.window), pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }
  w.native_splash = config.native_splash;
  if (w.native_splash) {
    // GTK paints no theme background of its own over the splash in the frames it draws before the page's first.
    gtk_widget_set_app_paintable(w.window, TRUE);
    // A window resized or moved to a screen of another scale before the page has painted gets the splash drawn
    // again at its new size: the X server would tile the old picture over it.
    g_signal_connect_after(w.window, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer data) {
                             auto* window = static_cast<ShellWindow*>(data);
                             if (window->native_splash) window->shell->paint_native_splash(*window);
                           }),
                           &w);
    g_signal_connect(w.window, "notify::scale-factor", G_CALLBACK(+[](GtkWidget*, GParamSpec*, gpointer data) {
                       auto* window = static_cast<ShellWindow*>(data);
                       if (window->native_splash) window->shell->paint_native_splash(*window);
                     }),
                     &w);
  }
  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete_event), &w);
  g_signal_connect(w.window, "window-state-event", G_CALLBACK(on_window_state), &w);
  windows_.push_back(std::move(record));
  if (config.label == READER_WINDOW_LABEL) {
    w.silence_tick = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(SILENCE_CHECK_INTERVAL.count()),
        +[](gpointer data) -> gboolean {
          auto* window = static_cast<ShellWindow*>(data);
          window->shell->watch_silence(*window);
          return G_SOURCE_CONTINUE;
        },
        &w, nullptr);
  }
  if (page_starts_with_window(config)) create_view(w);
}

// A view on the shared context, without a related view: WebKit gives it a web process of its own, so one page's
// work (a chapter of 50 MB, a page tree of a million pages) never stalls the other window, and ending the view ends
// its process. Each costs some 90 MiB; the reader's is started only once the library window has painted.
void GtkShell::create_view(ShellWindow& w) {
  const WindowConfig& config = *w.config;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  w.bridge_channel = new_bridge_channel();
  const std::string script = bridge_script(json_string(config.label), w.bridge_channel);
  const char* allow[] = {"app://localhost/*", nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  if (startup_trace_enabled()) {
    // Tells the page to report its own start-up steps (first render, first paint) to the trace.
    WebKitUserScript* flag =
        webkit_user_script_new("window.__BRELM_STARTUP_TRACE__ = true;", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, flag);
    webkit_user_script_unref(flag);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, options_.developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // With a graphics driver the pages composite on the GPU (the side rail's background blur needs it); without one
  // they draw with the CPU and show the rail translucent without the blur.
  if (!has_gpu_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  WebKitFeatureList* features = webkit_settings_get_all_features();
  enable_feature(settings, features, "RequestIdleCallback", true);
  // Save queues and debounce timers keep their timing while a window is hidden.
  enable_feature(settings, features, "HiddenPageDOMTimerThrottling", false);
  webkit_feature_list_unref(features);

  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                        "settings", settings, "is-controlled-by-automation",
                                        options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  GdkRGBA background{config.background.r / 255.0, config.background.g / 255.0, config.background.b / 255.0,
                     config.background.a / 255.0};
  webkit_web_view_set_background_color(w.view, &background);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(w.view, "create", G_CALLBACK(on_create), &w);
  g_signal_connect(w.view, "context-menu", G_CALLBACK(on_context_menu), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);
  // The reader page is the one that lays hostile books out; the library page's work is the host's own listings.
  if (config.label == READER_WINDOW_LABEL) {
    g_signal_connect(w.view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed), &w);
  }
#ifdef BRELM_TEST_SEAMS
  // Counted before WebKit's own handler paints the page's latest frame into the window; each call is one frame drawn.
  g_signal_connect(w.view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                     ++static_cast<ShellWindow*>(data)->frames_drawn;
                     return FALSE;
                   }),
                   &w);
#endif
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  gtk_widget_show(GTK_WIDGET(w.view));
  attach_window_input(w);
  attach_script_dialogs(w);
  load_page(w, "");
}

// The splash as the window's background pattern: the X server paints it (an X pixmap of the window's visual, at its
// scale) the moment the window is mapped, and GDK clears every frame GTK draws to it before the widgets draw, so
// the frames before the page's first (the view draws nothing until its web process has sent one) show it as well.
// GTK 3 deprecates the call without a replacement: its widgets are to draw in their own draw handlers, which run
// only after the map; Xlib's XSetWindowBackgroundPixmap would do the first part alone, as GDK would clear its frames
// to nothing.
void GtkShell::paint_native_splash(ShellWindow& w) {
  // Not from within the window's realization (its scale is set there): it is drawn at the show in any case.
  if (!gtk_widget_get_realized(w.window)) return;
  GdkWindow* window = gtk_widget_get_window(w.window);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
  if (!window || width <= 0 || height <= 0) return;
  const ShellWindow::SplashSize size{width, height, gdk_window_get_scale_factor(window)};
  if (w.splash_size == size) return;  // drawn already at this size
  w.splash_size = size;
  cairo_surface_t* surface = gdk_window_create_similar_surface(window, CAIRO_CONTENT_COLOR, width, height);
  cairo_t* cr = cairo_create(surface);
  draw_native_splash(cr, width, height);
  cairo_destroy(cr);
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_pattern(window, pattern);
  G_GNUC_END_IGNORE_DEPRECATIONS
  cairo_pattern_destroy(pattern);
  cairo_surface_destroy(surface);
  startup_trace("window " + w.config->label + " splash drawn");
}

void GtkShell::end_native_splash(std::string_view label) {
  ShellWindow* w = window_by_label(label);
  if (!w || !w->native_splash) return;
  w->native_splash = false;
  unveil_view(*w);  // should the page never have asked
  gtk_widget_set_app_paintable(w->window, FALSE);
  // No background again (GTK draws every frame itself), which frees the splash's picture in the X server.
  if (GdkWindow* window = gtk_widget_get_window(w->window)) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_pattern(window, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
}

void GtkShell::load_page(ShellWindow& w, std::string_view query) {
  w.page_committed = false;
  std::string url = std::string(APP_ORIGIN_PREFIX) + w.config->url;
  if (!query.empty()) url += (url.find('?') == std::string::npos ? "?" : "&") + std::string(query);
  webkit_web_view_load_uri(w.view, url.c_str());
}

int GtkShell::run() {
  if (!exit_requested_) {
    loop_running_ = true;
    gtk_main();
    loop_running_ = false;
  }
  return exit_code_.load();
}

void GtkShell::request_exit(int code) {
  exit_code_.store(code);
  if (!on_ui_thread()) {
    post_to_ui([this, code] { request_exit(code); });
    return;
  }
  exit_requested_ = true;
  if (loop_running_) gtk_main_quit();
}

void GtkShell::post_to_ui(std::function<void()> task) { post_to_gtk_thread(std::move(task)); }

void post_to_gtk_thread(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new PostedTask{std::move(task)}, free_posted);
}

bool on_gtk_thread() { return std::this_thread::get_id() == gtk_thread.load(); }

void GtkShell::emit_to_all(std::string_view event, std::string_view payload_json) {
  if (!on_ui_thread()) {
    post_to_ui([this, e = std::string(event), p = std::string(payload_json)] { emit_to_all(e, p); });
    return;
  }
  const std::string payload = payload_json.empty() ? "null" : std::string(payload_json);
  const std::string name(event);
  for (auto& w : windows_) {
    if (!w->view) continue;  // no page, nothing to tell: a page that starts later asks the host what it needs
    if (!w->page_committed) {
      if (w->held_events.size() < MAX_HELD_EVENTS) w->held_events.emplace_back(name, payload);
      continue;
    }
    deliver_event(*w, name, payload);
  }
}

void GtkShell::deliver_event(ShellWindow& w, const std::string& event, const std::string& payload) {
  w.silence.stirred(UnresponsiveWatch::Clock::now());
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "event", "s", event.c_str());
  g_variant_dict_insert(&args, "payload", "s", payload.c_str());
  webkit_web_view_call_async_javascript_function(
      w.view, "if (window.__BRELM_HOST__) window.__BRELM_HOST__.__dispatch(event, payload);", -1,
      g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The reader page's clock shows every second only while the reader touches its window, and the page hears of the
// touching from here: input inside the book's frames never reaches the page's own document.
void GtkShell::window_touched(ShellWindow& w) {
  if (w.config->label != READER_WINDOW_LABEL || !w.page_committed) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - w.input_told < INPUT_NOTICE_INTERVAL) return;
  w.input_told = now;
  deliver_event(w, "reader-input", "null");
}

ShellWindow* GtkShell::window_by_label(std::string_view label) {
  for (auto& w : windows_) {
    if (w->config->label == label) return w.get();
  }
  return nullptr;
}

#ifdef BRELM_TEST_SEAMS
std::optional<std::uint64_t> GtkShell::frames_drawn(std::string_view label) {
  ShellWindow* w = window_by_label(label);
  if (!w) return std::nullopt;
  return w->frames_drawn;
}
#endif

ShellWindow* GtkShell::window_by_view(WebKitWebView* view) {
  for (auto& w : windows_) {
    if (w->view == view) return w.get();
  }
  return nullptr;
}

// The view stays hidden in the shown window until its page asks for the window to be shown, as it would in a hidden
// window: its page then starts as it did, drawing no frame until it has rendered (its first frames, from the commit
// on, would be its bare background before the entry page's splash is laid out, each a full paint by the CPU), and
// the window shows its own splash meanwhile.
void GtkShell::show_with_splash(ShellWindow& w) {
  gtk_widget_realize(w.window);  // the splash is drawn for the window's X window, before it is mapped
  paint_native_splash(w);
  if (w.view) {
    gtk_widget_hide(GTK_WIDGET(w.view));
    w.view_veiled = true;
  }
  gtk_widget_show(w.window);
  startup_trace("window " + w.config->label + " shown");
}

void GtkShell::unveil_view(ShellWindow& w) {
  if (!w.view_veiled) return;
  w.view_veiled = false;
  if (w.view) gtk_widget_show(GTK_WIDGET(w.view));
}

bool GtkShell::show_window(std::string_view label) {
  ShellWindow* w = window_by_label(label);
  if (!w) return false;
  unveil_view(*w);
  gtk_widget_show(w->window);
  gtk_window_deiconify(GTK_WINDOW(w->window));
  return true;
}

bool GtkShell::hide_window(std::string_view label) {
  ShellWindow* w = window_by_label(label);
  if (!w) return false;
  gtk_widget_hide(w->window);
  // A window hidden in full screen would come back in it with the next show, which nobody asked for then. Once it is
  // unmapped GTK drops the state at once (the next map tells the window manager nothing of it), and the window is
  // put back where it stood before.
  if (w->state & GDK_WINDOW_STATE_FULLSCREEN) {
    GtkWindow* win = GTK_WINDOW(w->window);
    gtk_window_unfullscreen(win);
    if (const auto& r = w->before_fullscreen) {
      gtk_window_move(win, r->x, r->y);
      gtk_window_resize(win, std::max(1, r->width), std::max(1, r->height));
    }
  }
  w->before_fullscreen.reset();
  return true;
}

bool GtkShell::focus_window(std::string_view label) {
  ShellWindow* w = window_by_label(label);
  if (!w) return false;
  gtk_window_present_with_time(GTK_WINDOW(w->window), GDK_CURRENT_TIME);
  return true;
}

bool GtkShell::set_window_title(std::string_view label, std::string_view title) {
  ShellWindow* w = window_by_label(label);
  if (!w) return false;
  gtk_window_set_title(GTK_WINDOW(w->window), std::string(title).c_str());
  return true;
}

bool GtkShell::set_window_opacity(std::string_view label, double opacity) {
  ShellWindow* w = window_by_label(label);
  if (!w) return false;
  // Without a compositor GTK takes the value and the window stays opaque: report that instead of pretending.
  // Full opacity is what such a screen shows anyway, so it is always applied.
  if (opacity < 1.0 && !gdk_screen_is_composited(gtk_widget_get_screen(w->window))) return false;
  gtk_widget_set_opacity(w->window, opacity);
  return true;
}

bool GtkShell::show_window_menu(std::string_view label) {
  ShellWindow* w = window_by_label(label);
  if (!w) return false;
  GdkWindow* gdk_window = gtk_widget_get_window(w->window);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!gdk_window || !pointer) return false;
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The window manager opens its menu for a button press; this one stands for a right click at the pointer.
  GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
  press->button.window = GDK_WINDOW(g_object_ref(gdk_window));
  press->button.time = GDK_CURRENT_TIME;
  press->button.x_root = x;
  press->button.y_root = y;
  press->button.button = GDK_BUTTON_SECONDARY;
  gdk_event_set_device(press, pointer);
  const bool shown = gdk_window_show_window_menu(gdk_window, press);
  gdk_event_free(press);
  return shown;
}

bool GtkShell::set_close_request_handler(std::string_view label, CloseRequestHandler handler) {
  ShellWindow* w = window_by_label(label);
  if (!w) return false;
  w->on_close = std::move(handler);
  return true;
}

bool GtkShell::set_window_icons(std::string_view label, const std::vector<std::string_view>& pngs) {
  ShellWindow* w = window_by_label(label);
  if (!w) return false;
  GList* icons = nullptr;
  for (std::string_view png : pngs) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) icons = g_list_append(icons, g_object_ref(pixbuf));
    }
    g_object_unref(loader);
  }
  // An icon that does not decode is skipped; the window keeps whatever icons did.
  if (icons) gtk_window_set_icon_list(GTK_WINDOW(w->window), icons);
  g_list_free_full(icons, g_object_unref);
  return true;
}

void GtkShell::close_requested(ShellWindow& window) {
  if (window.on_close && window.on_close()) return;
  gtk_widget_hide(window.window);
  // Without a handler that keeps the process alive, closing the last visible window ends it.
  for (auto& w : windows_) {
    if (gtk_widget_get_visible(w->window)) return;
  }
  if (!window.on_close) request_exit(0);
}

LibraryResult<std::unique_ptr<Shell>> create_shell(ShellOptions options) {
  if (!options.config || !options.config->resources) return LibraryError::other("the shell has no configuration");
  // Positioning, keep-above and opacity are unreliable under Wayland; XWayland serves them.
  gdk_set_allowed_backends("x11,*");
  // Without a render node the views draw with the CPU (create_view) and nothing draws with GDK's GL, yet GDK would
  // still set up GLX at gtk_init to choose its visuals, loading Mesa's GLX driver: some 60 to 130 ms of every such
  // start before the first web process can be started, and again in the library window's web process, which
  // initialises GDK too (WebKit's own drawing goes through EGL). The variable stays set, so that the web processes
  // skip it as well; a GDK_GL the user set is left as it is. Both are set while the host has one thread.
  if (!has_gpu_render_node() && !g_getenv("GDK_GL")) g_setenv("GDK_GL", "disable", TRUE);
  hide_egl_vendors_from_host();
  if (!gtk_init_check(nullptr, nullptr)) return LibraryError::other("no display is available for the windows");
  startup_trace("gtk initialised");
  auto shell = std::make_unique<GtkShell>(std::move(options));
  if (auto started = shell->start(); !started) return started.error();
  return std::unique_ptr<Shell>(std::move(shell));
}

std::filesystem::path local_data_folder() { return std::filesystem::path(g_get_user_data_dir()); }

}  // namespace brelm
