// Turning a comic source the user picked (a folder tree of images, a ZIP/CBZ or RAR/CBR archive, a single image) into
// ordered volumes of page files on disk, and the preview of that scan for the comic import dialog.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/library_error.hpp"

namespace brelm {

struct ComicSourceVolume {
  std::string title;
  std::vector<std::filesystem::path> pages;  // at least one
};

}  // namespace brelm
