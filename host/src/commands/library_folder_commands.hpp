// The settings page's "open library folder": the managed library folder under the data root, shown in the
// desktop's file manager. The folder always comes from the application state, never from the page.
#pragma once

#include <filesystem>
#include <functional>

#include "app/command_registry.hpp"

namespace brelm {

using FolderOpener = std::function<LibraryResult<void>(const std::filesystem::path&)>;

// With the desktop's file manager, or with `open_folder` (tests record the folder instead of starting anything).
void add_library_folder_commands(CommandRegistry& r);
void add_library_folder_commands(CommandRegistry& r, FolderOpener open_folder);

}  // namespace brelm
