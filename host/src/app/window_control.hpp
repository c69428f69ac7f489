// The window operations that commands and the start-up perform on the two windows by label. The desktop shell
// carries them out; tests use a fake. Called on the interface thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/library_error.hpp"

namespace brelm {

inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view READER_WINDOW = "reader";

class WindowControl {
 public:
  virtual ~WindowControl() = default;

  virtual bool has_window(std::string_view label) = 0;
  // Unminimises, shows and focuses the window.
  virtual LibraryResult<void> show_window(std::string_view label) = 0;
  virtual LibraryResult<void> set_window_title(std::string_view label, std::string_view title) = 0;
  // `alpha` 0 (clear) to 255 (opaque) for the whole window.
  virtual LibraryResult<void> set_window_opacity(std::string_view label, std::uint8_t alpha) = 0;
  // Opens the window manager's menu of the window (move, size, minimise, maximise, close) at the pointer, soon:
  // the call returns before the menu opens. Where the window manager has no such menu nothing opens.
  virtual LibraryResult<void> show_window_menu(std::string_view label) = 0;
  // Starts the window's page when it is not running (the reader window's, in a web process of its own, is usually
  // loaded ahead of need already) and keeps a page that was about to be replaced. Events sent after this reach the
  // page.
  virtual LibraryResult<void> start_window_page(std::string_view label) {
    (void)label;
    return {};
  }
};

}  // namespace brelm
