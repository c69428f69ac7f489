// The built-in operations a page may call on the command channel ("plugin:<family>|<operation>"), checked against the
// configured grant, and the input handling that undecorated windows need (edge resize, the press that starts a drag).
// Only the operations the web interface uses are implemented; every other name is refused.
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "platform/shell_gtk.hpp"

namespace brelm {
namespace json = boost::json;

// The body must already be JSON text, because it goes out unchanged; use ok_value for a value that
// still has to be serialized.
ShellReply json_reply(std::string body) { return {true, std::move(body), "application/json"}; }

// The message is serialized as a JSON string, so quotes or backslashes in a label or operation
// name are escaped and the page can always parse the refusal.
ShellReply error_reply(std::string_view message) {
  return {false, json::serialize(json::value(json::string(message))), "application/json"};
}

namespace {

constexpr int EDGE = 6;  // px of the window's border that start a resize

ShellReply ok_null() { return json_reply("null"); }
ShellReply ok_value(const json::value& v) { return json_reply(json::serialize(v)); }

// Boost.JSON keeps a number as one of three kinds, so all are tried: 800 parses as int64, 800.5 as
// double, and only integers above the int64 range as uint64. A missing key or a value of another
// type gives an empty result.
std::optional<double> number_at(const json::object& args, std::string_view key) {
  const json::value* v = args.if_contains(key);
  if (!v) return std::nullopt;
  if (v->is_int64()) return static_cast<double>(v->as_int64());
  if (v->is_uint64()) return static_cast<double>(v->as_uint64());
  if (v->is_double()) return v->as_double();
  return std::nullopt;
}

// Only a JSON true counts. A missing key, 1 or "true" reads as false, so "set_fullscreen" without
// a value leaves fullscreen.
bool flag_at(const json::object& args, std::string_view key) {
  const json::value* v = args.if_contains(key);
  return v && v->is_bool() && v->as_bool();
}

json::value size_value(int w, int h) { return json::object{{"width", w}, {"height", h}}; }
json::value point_value(int x, int y) { return json::object{{"x", x}, {"y", y}}; }

// The monitor the window is on: its name, scale, and its whole area and work area (without panels and docks) in
// device pixels, the units of "outer_position" and "set_position". Null when no monitor is known.
json::value monitor_value(ShellWindow& w) {
  GdkDisplay* display = gtk_widget_get_display(w.window);
  GdkWindow* native = gtk_widget_get_window(w.window);
  GdkMonitor* monitor = native ? gdk_display_get_monitor_at_window(display, native) : nullptr;
  if (!monitor) {
    // A window that was never shown has no native window yet; its position still says where it will appear.
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  if (!monitor) return nullptr;
  // GDK reports monitor rectangles in its own units, so the lambda below multiplies by the scale:
  // a 1920 by 1080 area at scale 2 is answered as 3840 by 2160.
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  GdkRectangle whole{}, work{};
  gdk_monitor_get_geometry(monitor, &whole);
  gdk_monitor_get_workarea(monitor, &work);
  auto area = [scale](const GdkRectangle& r) {
    return json::object{{"position", point_value(r.x * scale, r.y * scale)},
                        {"size", size_value(r.width * scale, r.height * scale)}};
  };
  // GDK may know no model, and a json::string must not be built from a null pointer, so the name
  // is then JSON null.
  const char* model = gdk_monitor_get_model(monitor);
  json::object out = area(whole);
  out["name"] = model ? json::value(json::string(model)) : json::value(nullptr);
  out["scaleFactor"] = scale;
  out["workArea"] = area(work);
  return out;
}

// Branches that ask for something return their own value; those that act fall through to the
// "null" answer at the end. That answer means the request was made, not that the window manager
// has carried it out. The maximized, iconified, fullscreen and above states are read from w.state.
ShellReply window_operation(GtkShell& shell, ShellWindow& w, std::string_view op, const json::object& args) {
  GtkWindow* win = GTK_WINDOW(w.window);
  const bool maximized = w.state & GDK_WINDOW_STATE_MAXIMIZED;
  if (op == "show") {
    shell.show_window(w.config->label);
  } else if (op == "close") {
    shell.close_requested(w);
  } else if (op == "minimize") {
    gtk_window_iconify(win);
  } else if (op == "maximize") {
    gtk_window_maximize(win);
  } else if (op == "unmaximize") {
    gtk_window_unmaximize(win);
  } else if (op == "toggle_maximize" || op == "internal_toggle_maximize") {
    maximized ? gtk_window_unmaximize(win) : gtk_window_maximize(win);
  } else if (op == "set_focus") {
    shell.focus_window(w.config->label);
  } else if (op == "start_dragging") {
    // The drag needs the button, root position and time of a real press, which on_press records.
    // Zero means no press has been recorded yet.
    if (w.last_button == 0) return error_reply("no pointer press to drag from");
    gtk_window_begin_move_drag(win, static_cast<gint>(w.last_button), w.last_x_root, w.last_y_root,
                               w.last_press_time);
  } else if (op == "set_fullscreen") {
    const bool value = flag_at(args, "value");
    // The rectangle is taken only on the way into fullscreen. A second request while already
    // fullscreen would otherwise overwrite it with the fullscreen size.
    if (value && !(w.state & GDK_WINDOW_STATE_FULLSCREEN)) {
      GdkRectangle r{};
      gtk_window_get_position(win, &r.x, &r.y);
      gtk_window_get_size(win, &r.width, &r.height);
      w.before_fullscreen = r;
    } else if (!value) {
      w.before_fullscreen.reset();
    }
    value ? gtk_window_fullscreen(win) : gtk_window_unfullscreen(win);
  } else if (op == "set_always_on_top") {
    gtk_window_set_keep_above(win, flag_at(args, "value"));
  } else if (op == "set_size" || op == "set_min_size" || op == "set_position") {
    auto a = number_at(args, op == "set_position" ? "x" : "width");
    auto b = number_at(args, op == "set_position" ? "y" : "height");
    if (!a || !b) return error_reply("the operation needs two numbers");
    // Fractions are cut off toward zero, so 800.7 becomes 800.
    int x = static_cast<int>(*a), y = static_cast<int>(*b);
    if (op == "set_size") {
      gtk_window_resize(win, std::max(1, x), std::max(1, y));
    } else if (op == "set_position") {
      const int scale = std::max(1, gtk_widget_get_scale_factor(w.window));  // device pixels in, GDK units out
      // This is the inverse of "outer_position": at scale 2, x = 300 moves the window to GDK x =
      // 150, which is read back as 300. Integer division drops the odd pixel, so 301 also gives
      // 150.
      gtk_window_move(win, x / scale, y / scale);
    } else {
      GdkGeometry hints{};
      hints.min_width = std::max(1, x);
      hints.min_height = std::max(1, y);
      gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
  } else if (op == "is_maximized") {
    return ok_value(maximized);
  } else if (op == "is_minimized") {
    return ok_value(bool(w.state & GDK_WINDOW_STATE_ICONIFIED));
  } else if (op == "is_fullscreen") {
    return ok_value(bool(w.state & GDK_WINDOW_STATE_FULLSCREEN));
  } else if (op == "is_visible") {
    return ok_value(bool(gtk_widget_get_visible(w.window)));
  } else if (op == "is_focused") {
    return ok_value(bool(gtk_window_is_active(win)));
  } else if (op == "is_always_on_top") {
    return ok_value(bool(w.state & GDK_WINDOW_STATE_ABOVE));
  } else if (op == "inner_size" || op == "outer_size") {
    // The size stays in GDK units, the same ones "set_size" takes, so a size read here can be
    // passed back unchanged; positions, by contrast, are scaled.
    int width = 0, height = 0;
    gtk_window_get_size(win, &width, &height);
    return ok_value(size_value(width, height));
  } else if (op == "outer_position" || op == "inner_position") {
    int x = 0, y = 0;
    gtk_window_get_position(win, &x, &y);
    const int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
    return ok_value(point_value(x * scale, y * scale));
  } else if (op == "current_monitor") {
    return ok_value(monitor_value(w));
  } else if (op == "scale_factor") {
    return ok_value(gtk_widget_get_scale_factor(w.window));
  } else if (op == "title") {
    return ok_value(json::string(gtk_window_get_title(win) ? gtk_window_get_title(win) : ""));
  } else {
    return error_reply("window operation not supported: " + std::string(op));
  }
  return ok_null();
}

}  // namespace

// The grant is checked before the body is parsed, and against the calling window's label, even
// when the arguments then name another window as the target.
ShellReply run_builtin_operation(GtkShell& shell, ShellWindow& caller, std::string_view name, std::string_view body) {
  const std::string label = caller.config->label;
  if (!is_operation_granted(shell.config(), label, name)) {
    return error_reply(std::string(name) + " not allowed");
  }
  boost::system::error_code ec;
  json::value parsed = json::parse(body.empty() ? std::string_view("{}") : body, ec);
  // Static, so that args can refer to it without a copy. Otherwise args refers into parsed, which
  // must therefore stay alive until the operation is done. Bad JSON or a body that is not an
  // object counts as no arguments.
  static const json::object NO_ARGS;
  const json::object& args = !ec && parsed.is_object() ? parsed.as_object() : NO_ARGS;
  const std::size_t bar = name.find('|');
  // Seven is the length of "plugin:". For "plugin:window|show" the bar is at 13, so the family is
  // the 6 characters from 7, "window", and the operation is "show".
  const std::string_view family = name.substr(7, bar - 7), op = name.substr(bar + 1);

  if (family == "window") {
    std::string target = label;
    // Without a text label the operation applies to the calling window itself.
    if (const json::value* l = args.if_contains("label"); l && l->is_string()) target = std::string(l->as_string());
    ShellWindow* w = shell.window_by_label(target);
    if (!w) return error_reply("no window labelled " + target);
    return window_operation(shell, *w, op, args);
  }
  if (family == "event" && op == "emit") {
    const json::value* event = args.if_contains("event");
    if (!event || !event->is_string()) return error_reply("the event needs a name");
    const json::value* payload = args.if_contains("payload");
    const std::string payload_json = payload ? json::serialize(*payload) : "null";
    // The host is told first, then the pages; both get the same payload text, "null" when none was
    // sent.
    shell.page_event(event->as_string(), payload_json);
    shell.emit_to_all(event->as_string(), payload_json);
    return ok_null();
  }
  if (family == "app" && (op == "name" || op == "version" || op == "identifier")) {
    const AppConfig& c = shell.config();
    const std::string value =
        op == "name" ? c.product_name : op == "version" ? version_text(c.version) : c.identifier;
    return ok_value(json::string(value));
  }
  return error_reply(std::string(name) + " is not supported by this shell");
}

namespace {

// Which resize edge, if any, lies under the pointer; undecorated GTK windows have no resize border of their own.
std::optional<GdkWindowEdge> edge_at(ShellWindow& w, double x, double y) {
  // A maximized or fullscreen window offers no edges, so its outermost pixels stay usable by the
  // page.
  if (w.state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) return std::nullopt;
  if (!gtk_window_get_resizable(GTK_WINDOW(w.window))) return std::nullopt;
  const int width = gtk_widget_get_allocated_width(GTK_WIDGET(w.view));
  const int height = gtk_widget_get_allocated_height(GTK_WIDGET(w.view));
  // For a view 800 wide, x below 6 is the left edge and x from 794 on the right. Corners are
  // tested before sides, since at (2, 3) both top and left hold and a side test would win first.
  const bool left = x < EDGE, right = x >= width - EDGE, top = y < EDGE, bottom = y >= height - EDGE;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    default: return "e-resize";
  }
}

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto& w = *static_cast<ShellWindow*>(data);
  w.shell->window_touched(w);
  // GDK sends a double click as two ordinary presses plus a GDK_2BUTTON_PRESS event. The extra
  // event counts as a touch but must not start another resize.
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  // Recorded for every button and before the edge check, because a later "start_dragging" call
  // from the page relies on these values.
  w.last_button = event->button;
  w.last_x_root = static_cast<gint>(event->x_root);
  w.last_y_root = static_cast<gint>(event->y_root);
  w.last_press_time = event->time;
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  if (auto edge = edge_at(w, event->x, event->y)) {
    gtk_window_begin_resize_drag(GTK_WINDOW(w.window), *edge, static_cast<gint>(event->button), w.last_x_root,
                                 w.last_y_root, event->time);
    // TRUE ends the handling here, so the page does not see a press that starts a resize; other
    // presses go on to it.
    return TRUE;
  }
  return FALSE;
}

gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto& w = *static_cast<ShellWindow*>(data);
  w.shell->window_touched(w);
  auto edge = edge_at(w, event->x, event->y);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (edge) {
    GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), cursor_name(*edge));
    gdk_window_set_cursor(gdk_window, cursor);
    // The GDK window holds its own reference to the cursor, so ours is released. The cursor is
    // null when the theme lacks the name.
    if (cursor) g_object_unref(cursor);
    w.edge_cursor = true;
    return TRUE;  // the page would put its own cursor back
  }
  // The cursor is reset once, when the pointer leaves the edge. Doing so on every motion would
  // wipe out the cursor the page has set.
  if (w.edge_cursor) {
    gdk_window_set_cursor(gdk_window, nullptr);
    w.edge_cursor = false;
  }
  return FALSE;
}

}  // namespace

// The handlers keep the address of window as their data, so the object must not move or be
// destroyed while the view can still send these signals.
void attach_window_input(ShellWindow& window) {
  GtkWidget* view = GTK_WIDGET(window.view);
  gtk_widget_add_events(view, GDK_BUTTON_PRESS_MASK | GDK_POINTER_MOTION_MASK);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), &window);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), &window);
  // Keys and the wheel go on to the page; they are only noted (the view's own masks already select them).
  const auto touched = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
    auto& w = *static_cast<ShellWindow*>(data);
    w.shell->window_touched(w);
    return FALSE;
  };
  // The unary plus above turned the lambda into a plain function pointer, which the G_CALLBACK
  // cast requires.
  g_signal_connect(view, "key-press-event", G_CALLBACK(touched), &window);
  g_signal_connect(view, "scroll-event", G_CALLBACK(touched), &window);
}

}  // namespace brelm
