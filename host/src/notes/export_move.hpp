// Moving a finished export from its temporary name to its final name without ever replacing anything already there:
// the user's folder may hold a file of the same name, and another program may create one at any moment.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/library_error.hpp"

namespace brelm {

enum class MoveOutcome {
  Moved,      // `from` now has the name `to`
  NameTaken,  // something is at `to`; both are unchanged
  Failed,     // the move is impossible; `from` is unchanged
};

// How the move is made. The kernel's no-replace rename is tried first; file systems that refuse it (some network
// and FUSE file systems) get the fallbacks, which tests can also ask for directly.
enum class MoveMethod { NoReplaceRename, Fallback };

// A file falls back to a hard link at the new name (which, like the no-replace rename, fails when the name is
// taken) and the removal of the old name; where hard links are refused too, the new name is first reserved by
// creating an empty file there exclusively, and the rename then replaces only that placeholder. A folder can be
// neither linked nor renamed over a reservation, so it is renamed after a look that the name is free: a folder
// created under that name in the instant between the look and the rename is the one window left, and even then
// the rename fails rather than replace a folder with contents.
MoveOutcome move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                                   MoveMethod method = MoveMethod::NoReplaceRename);

// Moves `from` into `folder` under the first name of `names(0)`, `names(1)`, ... (up to `names(max_number)`) that is
// free. The final path, or the error key `failure_key` when no name is free or the move is impossible.
LibraryResult<std::filesystem::path> move_to_free_name(const std::filesystem::path& from,
                                                       const std::filesystem::path& folder,
                                                       const std::function<std::string(unsigned)>& names,
                                                       unsigned max_number, const char* failure_key,
                                                       MoveMethod method = MoveMethod::NoReplaceRename);

}  // namespace brelm
