// The start-up bench's yardstick: the least a WebKitGTK 4.1 app does to paint a page. A window of the library
// window's size, shown at once, with one web view that loads a small static page; the page reports the frame after
// its first paint (an animation frame, then a task; its one line of text crosses the window's middle, where the
// bench's eye on the screen looks) exactly as the library page reports "library painted", and this process writes
// that moment (and the page's commit before it) to the trace file named by BRELM_TEST_STARTUP_TRACE in the trace's
// own form ("<ms since process start> page painted"), so bench/startup.sh reads it like the app's trace. It ends
// itself 300 ms after the paint. Built by bench/startup.sh with the system's cc; it is no part of the product.
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static FILE* trace_file;
static double origin_ms;

static double boot_clock_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_BOOTTIME, &now);
  return (double)now.tv_sec * 1000.0 + (double)now.tv_nsec / 1e6;
}

// The process's start as the app's trace takes it: field 22 of /proc/self/stat, in clock ticks of the boot clock.
static double process_start_ms(void) {
  char stat[1024] = {0};
  FILE* in = fopen("/proc/self/stat", "r");
  if (!in) return boot_clock_ms();
  size_t n = fread(stat, 1, sizeof stat - 1, in);
  fclose(in);
  stat[n] = '\0';
  char* field = strrchr(stat, ')');
  if (!field) return boot_clock_ms();
  field += 2;
  for (int i = 3; i < 22 && field; ++i) {
    field = strchr(field, ' ');
    if (field) ++field;
  }
  if (!field) return boot_clock_ms();
  return strtod(field, NULL) * 1000.0 / (double)sysconf(_SC_CLK_TCK);
}

static void step(const char* name) {
  if (!trace_file) return;
  fprintf(trace_file, "%.1f %s\n", boot_clock_ms() - origin_ms, name);
  fflush(trace_file);
}

static gboolean quit(gpointer unused) {
  (void)unused;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// The page's commit, as the app's trace notes its own ("page main committed"): what comes before it is the web
// process's start, the same work for both; what comes after it is the page's own.
static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer unused) {
  (void)view, (void)unused;
  if (event == WEBKIT_LOAD_COMMITTED) step("page committed");
}

static void on_painted(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer unused) {
  (void)manager, (void)result, (void)unused;
  step("page painted");
  g_timeout_add(300, quit, NULL);
}

static const char PAGE[] =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Yardstick</title><style>"
    "html,body{margin:0;height:100%;background:#eef6f2;font-family:sans-serif;color:#183b32}"
    "main{display:grid;place-content:center;height:100%}h1{margin:0;font-size:25px}</style></head>"
    "<body><main><h1>A static page in a bare WebKitGTK window</h1></main><script>"
    "requestAnimationFrame(()=>setTimeout(()=>window.webkit.messageHandlers.painted.postMessage(0),0));"
    "</script></body></html>";

int main(int argc, char** argv) {
  const char* path = getenv("BRELM_TEST_STARTUP_TRACE");
  if (path && *path) {
    trace_file = fopen(path, "a");
    origin_ms = process_start_ms();
  }
  gtk_init(&argc, &argv);
  step("gtk ready");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 960);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::painted", G_CALLBACK(on_painted), NULL);
  webkit_user_content_manager_register_script_message_handler(content, "painted");
  WebKitSettings* settings = webkit_settings_new();
  // The app's own choice on a machine without a render node: the CPU draws, as it does for the app.
  if (!g_file_test("/dev/dri/renderD128", G_FILE_TEST_EXISTS)) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "settings", settings, NULL));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), PAGE, "about:blank");
  step("view loading");
  gtk_main();
  return 0;
}
