// The single rows the appliers of pulled changes read before they write (local state of the entity, pending
// changes and conflicts, the active account), the local sides of note and position conflicts, the defaults of
// members a remote snapshot lacks, and the error texts of the first-sync steps. Caller's connection and
// transaction; nothing here writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "core/library_error.hpp"
#include "db/library_database.hpp"

namespace brelm {

inline constexpr const char* BOOTSTRAP_SUMMARY_FAILED_TEXT = "首次同步摘要生成失败";
inline constexpr const char* STAGED_PROGRESS_INVALID_TEXT = "云进度快照无效";
inline constexpr const char* LOCAL_PREFERENCE_CORRUPT_TEXT = "本地漫游设置已损坏";

inline constexpr const char* DEFAULT_ANNOTATION_KIND = "note";
inline constexpr const char* DEFAULT_TARGET_KIND = "text";
inline constexpr const char* DEFAULT_NOTE_COLOR = "yellow";
inline constexpr const char* DEFAULT_PROGRESS_DEVICE = "remote";

// The publication's type; a publication that is not there is a database failure, not a skipped change.
LibraryResult<std::string> load_publication_type(LibraryDatabase& db, std::string_view publication_id);

// The note as the local side of a note conflict: {"locator","excerpt","body","tags","color","attachmentBlobId",
// "tombstone","occurredAt"} built by the database; a stored locator or tag list that is not JSON fails the read.
LibraryResult<std::optional<std::string>> load_local_annotation_snapshot(LibraryDatabase& db,
                                                                         std::string_view note_id,
                                                                         std::string_view account_id);

struct CloudPublicationDescription {
  std::string publication_type = "ebook";
  std::string format = "EPUB";
  std::string title;
  std::string author;
};
// The catalogue's type, format, title and author of the cloud publication; the default description without a row.
LibraryResult<CloudPublicationDescription> load_cloud_publication_description(LibraryDatabase& db,
                                                                              std::string_view account_id,
                                                                              std::string_view cloud_id);

// Whether the note exists and is bound for the account to a cloud annotation other than its own id.
LibraryResult<bool> is_annotation_bound_elsewhere(LibraryDatabase& db, std::string_view account_id,
                                                  std::string_view annotation_id);
LibraryResult<bool> has_pending_annotation_change(LibraryDatabase& db, std::string_view account_id,
                                                  std::string_view note_id);

struct LocalProgressRow {
  std::string locator_json;
  double progression = 0;
  std::string updated_at;
};
LibraryResult<std::optional<LocalProgressRow>> load_local_progress_row(LibraryDatabase& db,
                                                                       std::string_view publication_id);
// A pending "reading_progress" event of the publication, or a pending PROGRESS conflict of the remote entity (a
// change set aside as unappliable is none).
LibraryResult<bool> has_pending_progress_change_or_conflict(LibraryDatabase& db, std::string_view account_id,
                                                            std::string_view publication_id,
                                                            std::string_view remote_entity_id);
// {"locator","progression","occurredAt"}: the locator null when it is not JSON, the progression null when not finite.
boost::json::value local_progress_snapshot(const LocalProgressRow& row);

struct RoamingPreferenceRow {
  std::string value_json;
  std::string field_versions_json;
};
LibraryResult<std::optional<RoamingPreferenceRow>> load_roaming_preference_row(LibraryDatabase& db,
                                                                               std::string_view owner_key);
LibraryResult<bool> has_pending_preference_change(LibraryDatabase& db, std::string_view account_id);

// True when accounts are cached and this one is not the active one; false with no cached account at all.
LibraryResult<bool> is_account_switched(LibraryDatabase& db, std::string_view account_id);
LibraryResult<bool> is_account_still_active(LibraryDatabase& db, std::string_view account_id);

// The member's non-blank text, or the default.
std::string snapshot_text_or(const boost::json::value& snapshot, std::string_view key, std::string_view fallback);
// A remote note's "occurredAt" when it is non-blank text (untrimmed).
std::optional<std::string> remote_annotation_occurred_at(const boost::json::value& snapshot);

}  // namespace brelm
