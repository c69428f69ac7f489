// Showing a folder of the data root in the desktop's file manager, without waiting for it.
#pragma once

#include <filesystem>

#include "core/library_error.hpp"

namespace brelm {

// Starts the desktop's default handler for the folder; a failure to start it is `Other` with the system's text.
LibraryResult<void> open_folder_in_file_manager(const std::filesystem::path& folder);

}  // namespace brelm
