// Turning a comic source the user picked (a folder tree of images, a ZIP/CBZ or RAR/CBR archive, a single image) into
// ordered volumes of page files on disk, and the preview of that scan for the comic import dialog.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/library_error.hpp"

namespace brelm {

struct ComicSourceVolume {
  std::string title;
  std::vector<std::filesystem::path> pages;  // at least one
};

inline constexpr unsigned COMIC_MAX_DEPTH = 32;
inline constexpr std::uint64_t COMIC_MAX_VISITS = 20'000;

// One step of the scan; callers pass depth 0 and a counter of 0. Archives are unpacked into fresh UUID-named
// subfolders of `extraction_folder`, which the caller owns and removes.
LibraryResult<std::vector<ComicSourceVolume>> scan_comic_source(const std::filesystem::path& source,
                                                                const std::filesystem::path& extraction_folder,
                                                                unsigned depth, std::uint64_t& visits);

struct ComicVolumePreview {
  std::string title;
  std::uint32_t page_count = 0;
};

struct ComicImportPreview {
  std::string path;
  std::string title;
  std::vector<ComicVolumePreview> volumes;
};

inline constexpr std::size_t MAX_COMIC_PREVIEW_PATHS = 100;

// "preview_comic_import": the volumes and page counts an import of each path would find. Archives unpack into a
// staging folder made in `scratch_parent` (the library folder, whose leftover staging folders the start-up sweep
// removes; never the system's temporary folder, which may live in memory); nothing stays behind.
LibraryResult<std::vector<ComicImportPreview>> preview_comic_import(const std::filesystem::path& scratch_parent,
                                                                    const std::vector<std::string>& paths);

}  // namespace brelm
