// The move of data from the older per-identifier folder into the data root ("Brelm-Reader" in the local
// application-data folder). Runs once per start before the state is built and the database opened; it copies what
// the data root lacks and never overwrites, changes or deletes anything of the older folder except folders that
// were empty from the start.
#pragma once

#include <filesystem>

#include "core/library_error.hpp"

namespace brelm {

inline constexpr const char* DATA_ROOT_FOLDER_NAME = "Brelm-Reader";

// Creates the data root and copies the database file (with its WAL companions), then the "library",
// "reading-statistics" and "reader-notes" trees. Returns the data root.
LibraryResult<std::filesystem::path> migrate_data_folder(const std::filesystem::path& local_app_data,
                                                         const std::filesystem::path& older_folder);

// Copies `source` to `target` unless the source cannot be inspected or anything exists at the target. The copy is
// written to a temporary sibling and renamed, so an interrupted copy never leaves a partial file that a later start
// would take as present.
LibraryResult<void> copy_file_if_absent(const std::filesystem::path& source, const std::filesystem::path& target);
// Copies a folder tree entry by entry with `copy_file_if_absent`; removes source folders that hold no entry.
LibraryResult<void> copy_tree_if_absent(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace brelm
