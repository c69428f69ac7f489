// Comic volume packages: each scanned volume becomes one stored ZIP named by its own SHA-256 in "volumes/", built
// while every page is measured (size, SHA-256, pixel size) and copied, and checked against its measurement so a page
// that changes during the import fails it. Also the presence check of the packages a manifest names.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/library_error.hpp"
#include "formats/comic_manifest.hpp"
#include "formats/comic_scan.hpp"

namespace brelm {

// Writes only inside `staging / "volumes"`. The manifest lists one package per volume, in order.
LibraryResult<ComicManifest> build_comic_volumes(const std::filesystem::path& staging, const std::string& title,
                                                 const std::vector<ComicSourceVolume>& volumes);

// True when every package of the manifest lies beside it in "volumes" as a regular file of the recorded size.
LibraryResult<bool> comic_packages_present(const std::filesystem::path& manifest_path);

}  // namespace brelm
