// Edits of what the library shows of an existing publication, without touching its stored file: the cover, and the
// title and author that the user typed over the imported ones, and its owner after a restore from the cloud trash. The copies of these in `reading_statistic` and
// `reader_note` are rewritten in the same transaction, so statistics and notes never show stale names or covers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "core/record_bounds.hpp"

namespace brelm {

inline constexpr const char* INVALID_COVER_SOURCE = "封面来源无效";
inline constexpr const char* TITLE_OR_AUTHOR_TOO_LONG = "书名或作者超过允许长度";
inline constexpr const char* PUBLICATION_NOT_FOUND = "阅读内容不存在";
// A title or author the user types: refused past the bound every record of the library holds.
inline constexpr std::size_t MAX_USER_NAME_CHARACTERS = TITLE_CHARACTERS;

struct CoverRefreshCandidate {
  std::string publication_id;
  std::string format;
  std::string managed_relative_path;
  std::optional<std::string> cover_relative_path;
};

// Books and comics whose cover the start-up refresh may extract again: EPUB, MOBI, AZW, AZW3 and DIR with a 'ready'
// file and a cover that neither the user nor the cloud chose.
LibraryResult<std::vector<CoverRefreshCandidate>> list_cover_refresh_candidates(const AppState& state);

// Points the publication at a cover file that the caller has already written under the data root. `record_change`
// is true for the user's own choice: then the publication's `updated_at` moves and the change is recorded for sync.
// After the commit, the file of the previous cover is removed when no publication, statistic or asset names it any
// more; a failed update thus never leaves the publication pointing at a deleted file.
LibraryResult<void> update_publication_cover(const AppState& state, std::string_view publication_id,
                                             std::string_view cover_relative_path, std::string_view cover_source,
                                             bool record_change);

// Stores the user's title and author (trimmed; absent or blank means none). At most 300 characters each.
LibraryResult<void> rename_publication(const AppState& state, std::string_view publication_id,
                                       const std::optional<std::string>& user_title,
                                       const std::optional<std::string>& user_author);

// After the server restored a cloud publication: the local publication belongs to no account again and is bound to
// that cloud publication for the account, both in one transaction. LOCAL_PUBLICATION_NOT_FOUND when the local
// publication is not in the library; then the ownership stays as it was.
LibraryResult<void> reset_ownership_to_local(const AppState& state, std::string_view local_publication_id,
                                             std::string_view account_id, std::string_view cloud_publication_id);

}  // namespace brelm
