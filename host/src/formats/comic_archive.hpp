// Unpacking the image entries of a comic archive (ZIP/CBZ, RAR/CBR) into an empty folder, under fixed limits on
// entry count, entry size, unpacked total and free space; every name checked before it is joined onto the folder.
#pragma once

#include <filesystem>

#include "core/library_error.hpp"

namespace brelm {

LibraryResult<void> extract_zip_comic(const std::filesystem::path& archive, const std::filesystem::path& destination);
LibraryResult<void> extract_rar_comic(const std::filesystem::path& archive, const std::filesystem::path& destination);

}  // namespace brelm
