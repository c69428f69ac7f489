// Whether the volume packages that a comic's manifest lists are all in place beside it, as the library checks
// before it lets a stored comic be opened.
#pragma once

#include <filesystem>

#include "app/library_error.hpp"

namespace brelm {

// Reads the manifest at `manifest_path` (its errors are returned) and checks, in manifest order, that
// "volumes/<sha256>.cbz" beside it is a regular file (not a directory or symbolic link) of the recorded size.
// False at the first package that is not; `MissingFile` for a manifest path without a folder; `Io` for a
// file-system failure other than "not found".
LibraryResult<bool> comic_packages_present(const std::filesystem::path& manifest_path);

}  // namespace brelm
