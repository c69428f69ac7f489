// The name rules every reader of comic files shares: which files are pages, which archive names are comics, which
// relative names from an archive or a manifest may be joined onto a folder, and the natural order of names.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace brelm {

// "jpg" (for .jpg and .jpeg), "png", "webp", "gif", "bmp" or "avif" by the extension alone; none otherwise.
std::optional<std::string_view> comic_image_extension(const std::filesystem::path& path);
// ".zip", ".cbz", ".rar" or ".cbr", any case.
bool is_comic_archive_extension(const std::filesystem::path& path);
// The extension lower-cased in ASCII ("" when none, or when it is not valid UTF-8).
std::string lower_extension(const std::filesystem::path& path);

// A relative name that cannot leave the folder it is joined onto, on this or any other platform: no colon, no
// empty, "." or ".." piece, no piece ending in a space or a dot, no reserved device name (con.jpg, COM1.tar.gz).
// Backslashes count as slashes.
bool is_safe_entry_path(std::string_view name);

// Natural order: white space ignored, digit runs compared as numbers (with leading zeros compared digit by digit),
// everything else by Unicode scalar value. Returns <0, 0 or >0.
int compare_natural(std::string_view a, std::string_view b);
// compare_natural with ties broken by the bytes of the names, so the same folder sorts the same on every machine.
bool natural_less(std::string_view a, std::string_view b);

}  // namespace brelm
