// Per-owner account views: when the signed-in account changes, the local reading data of the outgoing owner (local
// reading or one account) is saved as a snapshot in `reader_account_view` and the working tables are replaced by
// the incoming owner's snapshot, so one account's pulls never overwrite another's unconfirmed values and local
// reading finds its own data again after a logout. Runs inside the sync store's login or logout transaction.
//
// Invariants:
//  1. Table names come only from ACCOUNT_VIEW_TABLES; column names only from the live table; both are quoted.
//  2. A snapshot holds rows only (no files, no credentials); BLOB values are refused, never written.
//  3. The attachment bindings of notes survive a switch: the rows that the note delete cascades away are put back
//     for the restored notes (from the working table, or from the snapshot that saved them).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "core/library_error.hpp"

namespace brelm {

class WriteTransaction;

inline constexpr const char* ACCOUNT_VIEW_INVALID = "ACCOUNT_VIEW_INVALID";

// The working tables that belong to one owner, in the order they are saved and restored.
inline constexpr std::array<std::string_view, 7> ACCOUNT_VIEW_TABLES = {
    "reading_progress",       "reader_note",           "reading_statistic",
    "reading_activity_day",   "reader_activity_local_component", "reader_statistic_epoch",
    "reader_deleted_publication_history",
};

// Also saved with a snapshot: the attachment bindings of its notes (keyed by account, cascaded away with the notes).
inline constexpr std::string_view ATTACHMENT_BINDING_TABLE = "reader_annotation_attachment_binding";

// Switches the working tables to the owner of `target_account_id` (none: local reading). Does nothing when that
// owner is already the current one. Neither begins nor commits; any error leaves the caller to roll back.
LibraryResult<void> build_account_view(WriteTransaction& tx, const std::optional<std::string>& target_account_id);

LibraryResult<std::optional<std::string>> read_account_view_snapshot(WriteTransaction& tx,
                                                                     std::string_view owner_key);
LibraryResult<std::optional<std::string>> read_local_account_view_snapshot(WriteTransaction& tx);
LibraryResult<bool> publication_exists(WriteTransaction& tx, std::string_view publication_id);
// The parsed snapshot, or `Other` ACCOUNT_VIEW_INVALID when the text is not JSON (or nests too deep to read).
LibraryResult<boost::json::value> parse_account_view_snapshot(std::string_view text);

}  // namespace brelm
