// The local side of each entity kind at the first-sync confirmation: shelves and memberships, reading positions,
// notes, reading activity and the synced preference document go up as outbox events built on the versions the
// staged cloud snapshot holds, so that the next push lands on top of what the server has. The staged cloud changes
// themselves stay in staging for the confirmation to apply or drop afterwards. All run inside the confirmation's
// transaction; the first failure ends the applier and the caller rolls everything back.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "db/library_database.hpp"
#include "sync/applier_rows.hpp"  // LOCAL_PREFERENCE_CORRUPT_TEXT

namespace brelm {

inline constexpr const char* STAGED_PROGRESS_CORRUPT_TEXT = "云进度快照无效";

using FirstSyncIdSet = std::set<std::string, std::less<>>;

// Every local shelf (bound to a cloud id first), and the memberships of `same_book` publications.
LibraryResult<void> apply_bootstrap_shelves(LibraryDatabase& db, std::string_view account_id,
                                            const FirstSyncIdSet& same_book);
// Each position of a `same_book` publication, unless the cloud holds another one: that becomes a conflict.
LibraryResult<void> apply_bootstrap_progress(LibraryDatabase& db, std::string_view account_id,
                                             const FirstSyncIdSet& same_book);
LibraryResult<void> apply_bootstrap_annotations(LibraryDatabase& db, std::string_view account_id,
                                                const FirstSyncIdSet& same_book);
LibraryResult<void> apply_bootstrap_activity(LibraryDatabase& db, std::string_view account_id,
                                             const FirstSyncIdSet& publications);
// The activity step of the statistics merge (`BootstrapActivityStep`): the merged publications' components go up
// on the bases the first sync would give them.
LibraryResult<void> apply_merged_activity(LibraryDatabase& db, std::string_view account_id,
                                          const std::set<std::string>& publications);
// `choice`: "LOCAL" or "CLOUD", the side whose synced preference document wins.
LibraryResult<void> apply_bootstrap_preference(LibraryDatabase& db, std::string_view account_id,
                                               std::string_view choice);

// The account's stored preference choice; "LOCAL" without one.
LibraryResult<std::string> load_preference_choice(const AppState& state, std::string_view account_id);

}  // namespace brelm
