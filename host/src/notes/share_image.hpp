// Saving the picture the notes and statistics share dialogs draw: the web view sends the PNG as Base64 with the path
// the user chose in the save dialog; the host checks both and writes the file.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/library_error.hpp"

namespace brelm {

inline constexpr std::size_t SHARE_IMAGE_MAX_BASE64 = 41'943'040;  // 40 MiB of text
inline constexpr std::size_t SHARE_IMAGE_MAX_BYTES = 20'971'520;   // 20 MiB
inline constexpr const char* SHARE_IMAGE_NOT_GRANTED = "分享图片保存位置未经授权";

// Checks in a fixed order (size of the text, Base64, absolute path, ".png", size, PNG signature, folder, and that
// the user chose this path: `granted`) and only then writes the file, replacing one that is there. Failures are
// `Other` with the text the dialog shows.
LibraryResult<void> save_share_image(std::string_view path, std::string_view base64_data,
                                     const std::function<bool(const std::filesystem::path&)>& granted);

}  // namespace brelm
