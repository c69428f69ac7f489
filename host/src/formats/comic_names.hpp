// The name rules every reader of comic files shares: which files are pages, which archive names are comics, and the
// natural order of names. Which relative names may be joined onto a folder is the archive layer's rule.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/archive_reader.hpp"  // is_safe_entry_path, the rule for names joined onto a folder

namespace brelm {

// "jpg" (for .jpg and .jpeg), "png", "webp", "gif", "bmp" or "avif" by the extension alone; none otherwise.
std::optional<std::string_view> comic_image_extension(const std::filesystem::path& path);
// ".zip", ".cbz", ".rar" or ".cbr", any case.
bool is_comic_archive_extension(const std::filesystem::path& path);
// The extension lower-cased in ASCII ("" when none, or when it is not valid UTF-8).
std::string lower_extension(const std::filesystem::path& path);

// The parts of a RAR set from its first part, in order: "x.part1.rar", "x.part2.rar", ... (digits keep their width)
// or "x.rar", "x.r00", "x.r01", ...; only the file itself when no further part exists next to it.
std::vector<std::filesystem::path> rar_volume_set(const std::filesystem::path& first);
// "x.partN.rar" (or .cbr) with N above 1: read through its set's first part, never on its own.
bool is_later_rar_volume(const std::filesystem::path& path);

// Natural order: white space ignored, digit runs compared as numbers (with leading zeros compared digit by digit),
// everything else by Unicode scalar value. Returns <0, 0 or >0.
int compare_natural(std::string_view a, std::string_view b);
// compare_natural with ties broken by the bytes of the names, so the same folder sorts the same on every machine.
bool natural_less(std::string_view a, std::string_view b);

}  // namespace brelm
