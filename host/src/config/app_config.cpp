// Builds the built-in configuration record: identity, windows, policy, asset scope, grants and the default icon.
#include "config/app_config.hpp"

#include <algorithm>

#include "config/csp.hpp"

namespace brelm {
namespace {

// The page-callable built-in operations, by family. Developer tools are not offered: the shell's build decides them
// and a release build has them off.
std::vector<std::string> granted_operations() {
  // Each name is paired with its family because names repeat across families: "close" appears
  // under both "window" and "resources", "is_enabled" under "window" and "menu". Adding a name
  // here opens that operation to the pages of both windows, since the grants are not kept per
  // window.
  const std::pair<std::string_view, std::vector<std::string_view>> families[] = {
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title",
        // added to the default set for the pages' own title bars and the reader's display modes
        "close", "maximize", "minimize", "set_always_on_top", "set_focus", "set_fullscreen", "set_min_size",
        "set_position", "set_size", "show", "start_dragging", "toggle_maximize", "unmaximize"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "shell_version"}},
      {"webview", {"get_all_webviews", "webview_position", "webview_size"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"resources", {"close"}},
  };
  std::vector<std::string> out;
  for (const auto& [family, ops] : families) {
    // The joined text is what is_operation_granted compares, character by character, so the
    // "plugin:" prefix and the "|" must stay as the caller spells them. The pair "resources" and
    // "close" gives "plugin:resources|close".
    for (auto op : ops) out.push_back("plugin:" + std::string(family) + "|" + std::string(op));
  }
  return out;
}

// An open book with cream pages on a green tile with rounded corners: the mark of the start-up splash.
WindowIcon default_icon() {
  WindowIcon icon;
  // Zero bytes mean fully transparent, which is what the corner pixels keep because nothing paints
  // them. The 16s here and in the loops must stay equal to the width and height defaults of
  // WindowIcon, which are not set in this function.
  icon.rgba.assign(16 * 16 * 4, '\0');
  auto put = [&](int x, int y, Rgba c) {
    // Four bytes per pixel, row by row: x = 3, y = 5 starts at byte (5 * 16 + 3) * 4 = 332. There
    // is no range check, so x and y must stay within 0 to 15, as the loops below ensure.
    auto* p = &icon.rgba[static_cast<std::size_t>((y * 16 + x) * 4)];
    p[0] = static_cast<char>(c.r);
    p[1] = static_cast<char>(c.g);
    p[2] = static_cast<char>(c.b);
    p[3] = static_cast<char>(c.a);
  };
  const Rgba tile{0x33, 0x7E, 0x69, 0xFF}, page{0xFF, 0xFD, 0xEE, 0xFF};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // The distance by which the pixel lies outside the inner square from 3 to 12, and 0 inside
      // it. Only near a corner are both values above zero, so the circle test of radius 3 rounds
      // just the corners: (0, 0) gives 9 + 9 = 18 and stays clear, (1, 1) gives 4 + 4 = 8 and is
      // painted.
      int dx = std::max({3 - x, x - 12, 0}), dy = std::max({3 - y, y - 12, 0});
      if (dx * dx + dy * dy <= 9) put(x, y, tile);
      // The outer column of each page starts one row lower, at y = 5 instead of 4, which rounds
      // the page's top corner. Column 8 belongs to neither page and stays green as the spine.
      bool left = x >= 3 && x <= 7 && y >= 4 + (x == 3) && y <= 11;
      bool right = x >= 9 && x <= 12 && y >= 4 + (x == 12) && y <= 11;
      // Painted after the tile, because put overwrites and does not blend.
      if (left || right) put(x, y, page);
    }
  }
  return icon;
}

}  // namespace

std::string version_text(const SemanticVersion& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

// The version is not set here and keeps the defaults of SemanticVersion, so a release changes the
// number there.
AppConfig build_app_config(const ResourceTable& resources) {
  AppConfig config;
  config.product_name = PRODUCT_NAME;
  config.identifier = APP_IDENTIFIER;
  config.package_name = PACKAGE_NAME;
  config.authors = PACKAGE_AUTHORS;
  config.description = PACKAGE_DESCRIPTION;
  // The values are positional and follow the field order of WindowConfig: size, minimum size, then
  // center, visible, decorations, background and native_splash. Reordering fields of the same type
  // there would still compile and silently swap their meaning here.
  config.windows.push_back({std::string(MAIN_WINDOW_LABEL), "index.html", "Brelm Reader", 1440, 960, 1024, 720, true,
                            false, false, Rgba{0xEE, 0xF6, 0xF2, 255}, true});
  config.windows.push_back({std::string(READER_WINDOW_LABEL), "index.html", "Brelm Reader 阅读", 1280, 820, 900, 640,
                            true, false, false, Rgba{0xF7, 0xF5, 0xEF, 255}, false});
  // This is the base text only; policy_for_page adds the script hashes and the nonce for each
  // response.
  config.content_security_policy = build_content_security_policy(shell_csp_origins());
  config.asset_scope = configured_asset_scope();
  config.granted_operations = granted_operations();
  config.default_window_icon = default_icon();
  config.resources = &resources;
  return config;
}

// The label must match exactly, including case. The pointer refers into config.windows, so it is
// valid only while that record lives and its window list is not changed. An unknown label gives
// null.
const WindowConfig* find_window(const AppConfig& config, std::string_view label) {
  for (const auto& w : config.windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

bool is_operation_granted(const AppConfig& config, std::string_view label, std::string_view operation) {
  // The label decides only whether the caller is a configured window at all; after that both
  // windows share one list.
  if (!find_window(config, label)) return false;
  return std::find(config.granted_operations.begin(), config.granted_operations.end(), operation) !=
         config.granted_operations.end();
}

}  // namespace brelm
