// The application's own icon, embedded in the executable at the sizes windows, the tray and the desktop launcher
// use (16, 20, 24, 32, 40, 48, 64, 96, 128, 256 px square, RGBA PNG). Drawn by host/resources/icons/make_icons.py.
#pragma once

#include <span>
#include <string_view>

namespace brelm {

inline constexpr int APP_ICON_SIZES[] = {16, 20, 24, 32, 40, 48, 64, 96, 128, 256};

// The PNG bytes of the icon at exactly `size` pixels; empty for a size that is not embedded.
std::string_view app_icon_png(int size);

}  // namespace brelm
