// The one-statement questions the binding operations and appliers ask about one publication or entity: its cloud
// id from the binding, the deleted-publication history or the live catalogue; the local id of a cloud id; whether
// a binding pair exists; pending publication events and push conflicts; the reset token of a catalogue row; the
// page counts of a comic's volumes; and the rule that says whether a local and a cloud record are one publication.
// Caller's connection, inside its transaction; none writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/library_error.hpp"
#include "db/library_database.hpp"
#include "sync/publication_records.hpp"

namespace brelm {

inline constexpr const char* DOWNLOAD_IMPORT_NOT_FOUND_TEXT = "DOWNLOAD_IMPORT_NOT_FOUND";
inline constexpr const char* PUBLICATION_SYNC_FAILED_TEXT = "PUBLICATION_SYNC_FAILED";

using Lookup = LibraryResult<std::optional<std::string>>;

Lookup query_binding_cloud_id(LibraryDatabase& db, std::string_view account_id, std::string_view local_id);
// Absent also when the history row's cloud id is NULL.
Lookup query_history_cloud_id(LibraryDatabase& db, std::string_view account_id, std::string_view local_id);
// The id itself when the account's catalogue has a live row of it.
Lookup query_live_cloud_publication_id(LibraryDatabase& db, std::string_view account_id, std::string_view id);
// Absent also for an unbound row (NULL local publication).
Lookup query_binding_local_id(LibraryDatabase& db, std::string_view account_id, std::string_view cloud_id);
Lookup query_reading_history_reset_token(LibraryDatabase& db, std::string_view account_id, std::string_view cloud_id);
Lookup query_entity_binding_local_id(LibraryDatabase& db, std::string_view account_id, std::string_view entity_type,
                                     std::string_view cloud_entity_id);
Lookup query_any_binding_cloud_id(LibraryDatabase& db, std::string_view account_id, std::string_view local_id);
LibraryResult<bool> query_uploaded_binding_exists(LibraryDatabase& db, std::string_view account_id,
                                                  std::string_view cloud_id, std::string_view local_id);
LibraryResult<bool> query_binding_pair_exists(LibraryDatabase& db, std::string_view account_id,
                                              std::string_view local_id, std::string_view cloud_id);
LibraryResult<bool> query_pending_publication_event(LibraryDatabase& db, std::string_view account_id,
                                                    std::string_view publication_id);
LibraryResult<bool> query_pending_publication_push_conflict(LibraryDatabase& db, std::string_view account_id,
                                                            std::string_view publication_id);
// The same, only for conflicts without a resolution event whose server sequence (NULL as 0) is below `server_seq`.
LibraryResult<bool> query_older_pending_publication_push_conflict(LibraryDatabase& db, std::string_view account_id,
                                                                  std::string_view publication_id,
                                                                  std::int64_t server_seq);

// (volume index, page count) of every volume of the comic, by volume index.
LibraryResult<std::vector<std::pair<std::int64_t, std::int64_t>>> load_comic_volume_page_counts(
    LibraryDatabase& db, std::string_view publication_id);

// The local publication bound to the cloud id, or none.
inline Lookup find_bound_local_publication(LibraryDatabase& db, std::string_view account_id,
                                           std::string_view cloud_id) {
  return query_binding_local_id(db, account_id, cloud_id);
}
// The local shelf or note bound to a cloud entity id, or none.
inline Lookup find_bound_local_entity(LibraryDatabase& db, std::string_view account_id, std::string_view entity_type,
                                      std::string_view cloud_entity_id) {
  return query_entity_binding_local_id(db, account_id, entity_type, cloud_entity_id);
}
inline LibraryResult<bool> publication_binding_exists(LibraryDatabase& db, std::string_view account_id,
                                                      std::string_view local_id, std::string_view cloud_id) {
  return query_binding_pair_exists(db, account_id, local_id, cloud_id);
}
// Whether the publication open in the reader window is the one bound to the cloud publication of a conflict.
inline LibraryResult<bool> publication_binding_exists_for_view(LibraryDatabase& db, std::string_view account_id,
                                                               std::string_view local_id, std::string_view cloud_id) {
  return query_binding_pair_exists(db, account_id, local_id, cloud_id);
}

// A cloud tombstone is the same publication only with equal non-empty content hashes and both or neither a
// comic; any other cloud record is the same when the non-empty file name keys are equal.
bool is_same_publication(const LocalPublicationRecord& local, const CloudPublicationRecord& cloud);

// The rule for binding without asking the user: the match rule above, and the same content as well (equal
// non-empty content hashes, or for comics equal fingerprints of the same version). A file name alone never moves
// one book's notes and positions onto another.
bool is_confirmed_publication_match(const LocalPublicationRecord& local, const CloudPublicationRecord& cloud);

}  // namespace brelm
