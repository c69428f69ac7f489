// Applying pulled changes: a batch is put in kind order and each change goes to the applier of its kind, with its
// entity sync metadata recorded after it. A change of a cloud publication that has no local copy yet is parked in
// staging (one row per entity) and applied, in the deferred order, once that publication is bound. A pulled page
// lands with its cursor in one transaction.
//
// Invariants:
//  1. A change that cannot be applied because of what it carries (an unknown kind, a malformed snapshot, a value
//     the schema refuses) never blocks the account: its own writes are rolled back to a savepoint, it is kept as a
//     pending "REMOTE_CHANGE_INVALID" conflict that names the change and the reason, and the batch goes on. A
//     later change of the same entity that goes through closes that record. Such a record is no claim of the
//     user's: it stays out of the sync phase and the conflict counts and holds back no local change.
//  2. Any other failure (the database itself) fails the whole call; the caller's transaction rolls back.
//  3. Nothing here opens a transaction of its own except `apply_pulled_changes`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "db/library_database.hpp"
#include "reader_api/sync_payloads.hpp"

namespace brelm {

inline constexpr const char* UNKNOWN_SYNC_ENTITY_TEXT = "服务端返回未知同步实体";
inline constexpr const char* REMOTE_ATTACHMENT_ID_INVALID_TEXT = "远端标注附件标识无效";
inline constexpr const char* REMOTE_CHANGE_INVALID_KIND = "REMOTE_CHANGE_INVALID";

// Caller's write transaction. `open_publication`: the local publication open in the reader window, if any.
LibraryResult<void> apply_remote_changes(LibraryDatabase& db, std::string_view account_id,
                                         const std::vector<RemoteChange>& changes,
                                         const std::optional<std::string>& open_publication);

// Applies and removes the parked changes of a cloud publication that has just been bound (caller's transaction).
LibraryResult<void> apply_deferred_staged_changes(LibraryDatabase& db, std::string_view account_id,
                                                  std::string_view cloud_publication_id);

// One pulled page in its own transaction: the account check, the changes, and the new cursor.
LibraryResult<void> apply_pulled_changes(const AppState& state, std::string_view account_id,
                                         const std::vector<RemoteChange>& changes, std::int64_t next_cursor);

// A failure that comes from what a change carries (its content, or a row the schema needs and does not find)
// rather than from the store itself: the same change fails the same way until something else changes.
bool is_fault_of_remote_change(const LibraryError& error);

// The change a "REMOTE_CHANGE_INVALID" conflict keeps in its remote side, or none when that record is unreadable.
struct SetAsideChange {
  RemoteChange change;
  std::string error;  // the detail of the failure that set it aside
};
std::optional<SetAsideChange> read_set_aside_change(const boost::json::value& remote);

// Applies a set-aside change once more, as a pulled change, under a savepoint (caller's transaction). True when it
// went through; false when it failed for the same kind of reason again, with its writes undone.
LibraryResult<bool> retry_set_aside_change(LibraryDatabase& db, std::string_view account_id,
                                           const RemoteChange& change);

// "attachmentBlobId" of a remote note: none, a positive id, or REMOTE_ATTACHMENT_ID_INVALID_TEXT.
LibraryResult<std::optional<std::int64_t>> read_remote_attachment_blob_id(const boost::json::value& snapshot);

}  // namespace brelm
