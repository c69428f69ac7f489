/*
 * Puts an icon in the tray through whichever back end the session offers. The picture is decoded
 * first, so a bad one fails before any widget exists. The menu is built next because both back
 * ends use the same one, and a question on the session bus then picks between them. Signal
 * handlers receive the tray object as a bare pointer and pass clicks on to the caller's two
 * callbacks.
 */
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>

#include "platform/files.hpp"
#include "platform/tray.hpp"

namespace brelm {
namespace {

// Blocks the calling thread, for at most 500 ms in the name query. No session bus, an error reply
// or a timeout all count as absent, which leads to the status icon.
bool status_notifier_host_present() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 500,
      nullptr, nullptr);
  bool present = false;
  if (reply) {
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    present = owned;
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return present;
}

// Returns a reference the caller must release, or null when decoding fails or the size is not
// exactly 32×32.
GdkPixbuf* decode_icon(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader owns the pixbuf it hands out, so a reference is taken before the loader is
  // released.
  if (pixbuf) g_object_ref(pixbuf);
  g_object_unref(loader);
  if (pixbuf && (gdk_pixbuf_get_width(pixbuf) != 32 || gdk_pixbuf_get_height(pixbuf) != 32)) {
    g_object_unref(pixbuf);
    return nullptr;
  }
  return pixbuf;
}

class GtkTray : public TrayIcon {
 public:
  GtkTray(TrayMenuHandler on_menu, TrayEventHandler on_event)
      : on_menu_(std::move(on_menu)), on_event_(std::move(on_event)) {}

  // The back ends go before the menu they were given. The icon file is removed through an error
  // code, so a file already gone throws nothing here.
  ~GtkTray() override {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (status_icon_) g_object_unref(status_icon_);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (indicator_) g_object_unref(indicator_);
    if (menu_) gtk_widget_destroy(menu_);
    if (!icon_file_.empty()) {
      std::error_code ec;
      std::filesystem::remove(icon_file_, ec);
    }
  }

  // Must run before `use_status_notifier`, which hands over `menu_` and `first_item_`.
  void build_menu(const TraySpec& spec) {
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    for (const auto& item : spec.menu) {
      GtkWidget* w = gtk_menu_item_new_with_label(item.text.c_str());
      // The widget keeps its own copy of the id and frees it with itself, so the handler does not
      // depend on `spec` living on.
      g_object_set_data_full(G_OBJECT(w), "brelm-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
                         auto* tray = static_cast<GtkTray*>(self);
                         const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "brelm-id"));
                         if (tray->on_menu_ && id) tray->on_menu_(id);
                       }),
                       this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
      if (!first_item_) first_item_ = w;
    }
    gtk_widget_show_all(menu_);
  }

  LibraryResult<void> use_status_notifier(const TraySpec& spec) {
    // The indicator takes a file, not pixels: the picture goes to the user's runtime folder.
    std::filesystem::path dir = g_get_user_runtime_dir();
    // Set before the write, so the destructor also cleans up after a failed one.
    icon_file_ = dir / (spec.id + ".png");
    if (auto w = write_file_atomic(icon_file_, spec.icon_png); !w) return w.error();
    indicator_ = app_indicator_new(spec.id.c_str(), icon_file_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(indicator_, spec.tooltip.c_str());
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    // A middle click activates the first menu item and so arrives through `on_menu_` with that
    // item's id, not through `on_event_`.
    if (first_item_) app_indicator_set_secondary_activate_target(indicator_, first_item_);
    return {};
  }

  void use_status_icon(const TraySpec& spec, GdkPixbuf* pixbuf) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    status_icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
    gtk_status_icon_set_name(status_icon_, spec.id.c_str());
    gtk_status_icon_set_tooltip_text(status_icon_, spec.tooltip.c_str());
    gtk_status_icon_set_visible(status_icon_, TRUE);
    // "activate" is the left click once released; the menu opens on "popup-menu" (right click) only.
    g_signal_connect(status_icon_, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer self) {
                       auto* tray = static_cast<GtkTray*>(self);
                       if (tray->on_event_) tray->on_event_(TrayEvent::LeftClickUp);
                     }),
                     this);
    g_signal_connect(status_icon_, "popup-menu",
                     G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer self) {
                       auto* tray = static_cast<GtkTray*>(self);
                       // With a null event GTK takes the one now being handled to place the menu.
                       gtk_menu_popup_at_pointer(GTK_MENU(tray->menu_), nullptr);
                       if (tray->on_event_) tray->on_event_(TrayEvent::Other);
                     }),
                     this);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

 private:
  TrayMenuHandler on_menu_;
  TrayEventHandler on_event_;
  GtkWidget* menu_ = nullptr;
  // Borrowed from `menu_`; null when the menu has no items.
  GtkWidget* first_item_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  GtkStatusIcon* status_icon_ = nullptr;
  // Stays empty with the status icon, which takes its pixels from memory.
  std::filesystem::path icon_file_;
};

}  // namespace

LibraryResult<std::unique_ptr<TrayIcon>> create_tray_icon(const TraySpec& spec, TrayMenuHandler on_menu,
                                                          TrayEventHandler on_event) {
  GdkPixbuf* pixbuf = decode_icon(spec.icon_png);
  if (!pixbuf) return LibraryError::other("托盘图标无法解码");
  auto tray = std::make_unique<GtkTray>(std::move(on_menu), std::move(on_event));
  tray->build_menu(spec);
  if (status_notifier_host_present()) {
    // A failure here is returned as it is, with no second try as a status icon; `tray` cleans up
    // as it goes out of scope.
    if (auto r = tray->use_status_notifier(spec); !r) {
      g_object_unref(pixbuf);
      return r.error();
    }
  } else {
    tray->use_status_icon(spec, pixbuf);
  }
  // The status icon holds its own reference, so this one is dropped on either route.
  g_object_unref(pixbuf);
  return std::unique_ptr<TrayIcon>(std::move(tray));
}

}  // namespace brelm
