// The start-up sweep of the library folder: folders directly under "library" that no database row names, left by
// an import whose folder was made but whose transaction never committed (the process ended in between). Nothing
// reads them, and until the same book came again they only took space.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/app_state.hpp"
#include "core/library_error.hpp"

namespace brelm {

// Removes them and returns how many went. Careful by construction:
//  1. only names an import gives a folder (64 lower-case hex digits, a content hash), never dot folders (staging,
//     the comic page cache) or anything the user or another version put there;
//  2. a folder is named when any stored path lies in it (books, covers, comic volumes, statistics covers, note
//     images, transfer and online-import files, cover uploads) or when a transfer or the cloud catalogue knows its
//     content hash (a comic download fills library/<hash> before its row names it);
//  3. the path is made through the data-root helper, a link is never followed, and the folder is resolved and
//     checked to lie inside the library before it is deleted;
//  4. it holds the import lock throughout (every import makes its folder and commits its row under it), and with
//     `written_before` it leaves every folder written since that moment: the sweep can then run beside the start,
//     while this run's imports and downloads begin, and never meet a folder one of them is writing.
// A database failure removes nothing.
LibraryResult<std::uint64_t> remove_unnamed_library_folders(
    const AppState& state, std::optional<std::filesystem::file_time_type> written_before = std::nullopt);

}  // namespace brelm
