// The appliers of pulled changes, one per entity kind: each applies one `RemoteChange` to the local store on the
// caller's connection inside its transaction, or records a conflict where a local claim must not be overwritten.
// They are called by the change dispatch, by the deferred application of parked changes, by push answers that
// carry a server state, and by conflict resolution (with the resolution flag on).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/library_error.hpp"
#include "db/library_database.hpp"
#include "reader_api/sync_payloads.hpp"

namespace brelm {

inline constexpr const char* REMOTE_RELATION_INVALID_TEXT = "远端目录关系无效";
inline constexpr const char* REMOTE_SHELF_INVALID_TEXT = "远端书架无效";
inline constexpr const char* REMOTE_PROGRESS_LOCATOR_MISSING_TEXT = "远端进度缺少 Locator";
inline constexpr const char* REMOTE_ACTIVITY_DEVICE_MISSING_TEXT = "远端统计缺少设备标识";
inline constexpr const char* REMOTE_ACTIVITY_DATE_MISSING_TEXT = "远端统计缺少日期";
// A reading-history reset from another device that waits for this device's unsent notes and positions of the book.
inline constexpr const char* READING_HISTORY_RESET_HELD_KIND = "READING_HISTORY_RESET_HELD";

LibraryResult<void> apply_remote_publication(LibraryDatabase& db, std::string_view account_id,
                                             const RemoteChange& change);
LibraryResult<void> apply_remote_shelf(LibraryDatabase& db, std::string_view account_id, const RemoteChange& change);
LibraryResult<void> apply_remote_relation(LibraryDatabase& db, std::string_view account_id,
                                          const RemoteChange& change);
// `open_publication`: the local publication shown in the reader window; `force` lets the change win every claim.
LibraryResult<void> apply_remote_progress(LibraryDatabase& db, std::string_view account_id, const RemoteChange& change,
                                          const std::optional<std::string>& open_publication, bool force);
LibraryResult<void> apply_remote_annotation(LibraryDatabase& db, std::string_view account_id,
                                            const RemoteChange& change, bool force);
LibraryResult<void> apply_remote_activity(LibraryDatabase& db, std::string_view account_id,
                                          const RemoteChange& change);
LibraryResult<void> apply_remote_preference(LibraryDatabase& db, std::string_view account_id,
                                            const RemoteChange& change);

// A held reset (`READING_HISTORY_RESET_HELD_KIND`, kept under the local publication id) carried out once nothing of
// the book waits to go out: the reading data purged, the reset token stored, the record closed. False while it
// still waits (caller's transaction).
LibraryResult<bool> settle_held_reading_history_reset(LibraryDatabase& db, std::string_view account_id,
                                                      std::string_view conflict_id, std::string_view local_id,
                                                      std::string_view remote_json);

// Drops the local image reference of a note unless an attachment binding of the note still holds the same image
// with a blob id or a pending upload.
LibraryResult<void> clear_unbound_note_image(LibraryDatabase& db, std::string_view note_id);

// Whether a SHELF or RELATION change must become a "PUSH_CONFLICT" instead of being applied (recorded when so).
// `local_entity_id`: the local shelf id, or "local publication:local shelf" for a membership.
LibraryResult<bool> check_shelf_conflict(LibraryDatabase& db, std::string_view account_id,
                                         std::string_view local_entity_id, const RemoteChange& change);

}  // namespace brelm
