// Shelf memberships: one publication in one shelf of its own publication type, a row of `publication_shelf` that is
// deleted softly and revived in place. Adding to a shelf, moving one or several publications to a shelf (leaving all
// others) and taking them out of every shelf; each change is handed to the sync hooks inside its transaction.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library_error.hpp"
#include "db/library_database.hpp"
#include "db/sync_change_hooks.hpp"

namespace brelm {

inline constexpr const char* SHELF_TYPE_MISMATCH_TEXT = "不能把书籍与漫画放入同一个分类";

// Succeeds only when the publication exists and the shelf is live and of the publication's type; one message covers
// a missing publication, a missing or deleted shelf and the other publication type.
LibraryResult<void> check_shelf_membership_target(WriteTransaction& tx, std::string_view publication_id,
                                                  std::string_view shelf_id);

// Shelf ids of the publication's live memberships, in the order SQLite returns them.
LibraryResult<std::vector<std::string>> list_live_shelf_ids(LibraryDatabase& db, std::string_view publication_id);

// The publications in the shelf as the library lists them (live membership of a live shelf), oldest membership
// first; empty for an unknown or deleted shelf.
LibraryResult<std::vector<std::string>> list_shelf_member_ids(const std::filesystem::path& database_path,
                                                              std::string_view shelf_id);

// Puts the publication into the shelf as well; its other memberships stay.
LibraryResult<void> insert_shelf_membership(const std::filesystem::path& database_path,
                                            std::string_view publication_id, std::string_view shelf_id,
                                            const SyncChangeHooks& hooks = {});

// The publication leaves every shelf, then joins `shelf_id` when one is given.
LibraryResult<void> replace_shelf_membership(const std::filesystem::path& database_path,
                                             std::string_view publication_id,
                                             const std::optional<std::string>& shelf_id,
                                             const SyncChangeHooks& hooks = {});

// The single move for every publication of the list, all in one transaction with one timestamp: either all move or
// none does.
LibraryResult<void> replace_shelf_memberships(const std::filesystem::path& database_path,
                                              const std::vector<std::string>& publication_ids,
                                              const std::optional<std::string>& shelf_id,
                                              const SyncChangeHooks& hooks = {});

}  // namespace brelm
