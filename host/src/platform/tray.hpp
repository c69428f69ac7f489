// The tray icon: an id, a tooltip, a 32×32 picture and a menu. Two back ends on Linux: a StatusNotifier item through
// Ayatana AppIndicator where the desktop runs a StatusNotifier host, else a GtkStatusIcon (X11 system tray).
// A StatusNotifier item opens its menu on any click and reports no left click; there its secondary activation (a
// middle click) stands for the left click, and "show" is the first menu item.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/library_error.hpp"

namespace brelm {

struct TrayMenuItem {
  std::string id;
  std::string text;
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::string icon_png;  // a 32×32 PNG with alpha
  std::vector<TrayMenuItem> menu;
};

enum class TrayEvent { LeftClickUp, Other };

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
};

using TrayMenuHandler = std::function<void(std::string_view item_id)>;
using TrayEventHandler = std::function<void(TrayEvent)>;

// Runs on the GTK thread. Fails when the icon does not decode as a 32×32 image or no back end can be built.
LibraryResult<std::unique_ptr<TrayIcon>> create_tray_icon(const TraySpec& spec, TrayMenuHandler on_menu,
                                                          TrayEventHandler on_event);

}  // namespace brelm
