// The read-only questions that conflict recorders, resolvers and the automatic pass ask inside their own
// transactions: pending conflicts of one id in the shapes the resolvers need, whether a newer remote state of the
// same entity was recorded, and the local side of a conflict (pending and acknowledged events, recovery links,
// note, shelf, membership and reading-position rows). Each runs one statement on the caller's connection; none
// writes. "No row" is an empty optional, for the caller to read as absent or as a failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/library_error.hpp"
#include "db/library_database.hpp"

namespace brelm {

// Errors of the conflict side.
inline constexpr const char* SYNC_CONFLICT_INVALID_TEXT = "SYNC_CONFLICT_INVALID";
inline constexpr const char* REMOTE_PROGRESS_CORRUPT_TEXT = "云端进度候选已损坏";
inline constexpr const char* REMOTE_ANNOTATION_CORRUPT_TEXT = "云端标注副本已损坏";
inline constexpr const char* SYNC_RECOVERY_UNAVAILABLE_TEXT = "SYNC_RECOVERY_UNAVAILABLE";

// The SQL rank of a conflict row under `alias`: the remote "readerVersion" for PREFERENCE (0 when missing or not an
// integer), the server sequence for every other kind (0 when NULL). A greater rank is a newer remote state.
std::string conflict_rank_sql(std::string_view alias);

struct PendingConflict {
  std::string entity_type;
  std::string entity_id;
  std::string remote_json;
  std::optional<std::int64_t> server_seq;
};

// ---- the conflict table ----
LibraryResult<std::optional<PendingConflict>> load_pending_conflict(LibraryDatabase& db, std::string_view conflict_id,
                                                                    std::string_view account_id);
// A pending "PUBLICATION" "PUSH_CONFLICT" that has no resolution event yet.
LibraryResult<std::optional<PendingConflict>> load_pending_publication_conflict(LibraryDatabase& db,
                                                                                std::string_view account_id,
                                                                                std::string_view conflict_id);
// A pending "PREFERENCE" conflict; its server sequence reads 0 when NULL.
LibraryResult<std::optional<PendingConflict>> load_pending_preference_conflict(LibraryDatabase& db,
                                                                               std::string_view account_id,
                                                                               std::string_view conflict_id);
LibraryResult<bool> is_conflict_pending_with_event(LibraryDatabase& db, std::string_view account_id,
                                                   std::string_view conflict_id, std::string_view event_id);
// Whether a conflict of any status of the same account and entity ranks above this one (PREFERENCE by the remote
// "readerVersion", every other kind by the server sequence, 0 when missing).
LibraryResult<bool> has_newer_conflict(LibraryDatabase& db, std::string_view account_id,
                                       std::string_view conflict_id);

// ---- outbox and metadata ----
LibraryResult<bool> has_pending_event(LibraryDatabase& db, std::string_view account_id, std::string_view entity_type,
                                      std::string_view entity_id);
LibraryResult<std::optional<std::string>> latest_pending_progress_event(LibraryDatabase& db,
                                                                        std::string_view account_id,
                                                                        std::string_view publication_id);
LibraryResult<std::optional<std::string>> progress_entity_of_event(LibraryDatabase& db, std::string_view account_id,
                                                                   std::string_view event_id);
LibraryResult<bool> is_event_acknowledged_clean(LibraryDatabase& db, std::string_view account_id,
                                                std::string_view event_id);

struct EntitySyncState {
  std::int64_t entity_version = 0;
  bool acknowledged = false;  // acknowledged_revision >= local_revision
};
LibraryResult<std::optional<EntitySyncState>> load_entity_sync_state(LibraryDatabase& db, std::string_view account_id,
                                                                     std::string_view entity_type,
                                                                     std::string_view entity_id);
LibraryResult<std::optional<bool>> is_publication_acknowledged(LibraryDatabase& db, std::string_view account_id,
                                                               std::string_view publication_id);
LibraryResult<std::optional<std::int64_t>> load_publication_entity_version(LibraryDatabase& db,
                                                                           std::string_view account_id,
                                                                           std::string_view publication_id);

// ---- recovery links ----
LibraryResult<std::optional<std::string>> find_recovery_event(LibraryDatabase& db, std::string_view account_id,
                                                              std::string_view rejected_event_id);
LibraryResult<bool> is_recovery_event(LibraryDatabase& db, std::string_view account_id, std::string_view event_id);

// ---- local state ----
LibraryResult<std::optional<std::string>> load_note_updated_at(LibraryDatabase& db, std::string_view note_id);
LibraryResult<std::optional<bool>> is_note_deleted(LibraryDatabase& db, std::string_view note_id);
// True as well when there is no such shelf or membership.
LibraryResult<bool> is_shelf_deleted(LibraryDatabase& db, std::string_view shelf_id);
LibraryResult<bool> is_membership_deleted(LibraryDatabase& db, std::string_view publication_id,
                                          std::string_view shelf_id);

struct ShelfState {
  std::string name;
  std::string color;
  std::string icon;
  std::int64_t sort_order = 0;
  bool is_deleted = false;
};
LibraryResult<std::optional<ShelfState>> load_shelf_state(LibraryDatabase& db, std::string_view shelf_id);
LibraryResult<std::optional<bool>> load_membership_state(LibraryDatabase& db, std::string_view publication_id,
                                                         std::string_view shelf_id);

// The live position's `updated_at` (or `locator_json`), else that of the account's deleted-publication history
// row when it has one.
LibraryResult<std::optional<std::string>> load_local_progress_time(LibraryDatabase& db,
                                                                   std::string_view publication_id,
                                                                   std::string_view account_id);
LibraryResult<std::optional<std::string>> load_local_progress_locator(LibraryDatabase& db,
                                                                      std::string_view publication_id,
                                                                      std::string_view account_id);
// The account's history row of the cloud publication with the latest position time (rows without one last).
LibraryResult<std::optional<std::string>> find_history_publication_for_cloud(LibraryDatabase& db,
                                                                             std::string_view account_id,
                                                                             std::string_view cloud_publication_id);
// {"locator","progression","occurredAt"} of the live position when the publication is bound to that cloud
// publication, else (only without any live position) of the matching history row.
LibraryResult<std::optional<std::string>> load_local_progress_snapshot(LibraryDatabase& db,
                                                                       std::string_view account_id,
                                                                       std::string_view publication_id,
                                                                       std::string_view cloud_publication_id);

}  // namespace brelm
