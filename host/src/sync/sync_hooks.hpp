// The hooks through which every local change of a synced entity is recorded for the signed-in reader account. They
// run inside the caller's open write transaction and write nothing outside it, so the caller's rollback also drops
// what they recorded; a failure comes back as a database error that makes the caller roll back.
//
// Without an active account nothing is recorded: the change stays local, and the first sync of a later account
// picks the library up as it stands. A publication's changes are recorded only while the publication is on the
// active account's cloud side (catalogue, deleted history or a binding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/library_error.hpp"
#include "db/library_database.hpp"

namespace brelm {

// The `account_id` of the active row of `reader_account_cache`, or none.
LibraryResult<std::optional<std::string>> active_account_id(LibraryDatabase& db);

// A change of a publication or of one of its child entities ("publication", "reading_progress",
// "publication_shelf", "annotation", "activity_component", ...).
LibraryResult<void> record_publication_change(WriteTransaction& tx, std::string_view publication_id,
                                              std::string_view entity_type, std::string_view entity_id,
                                              std::string_view operation,
                                              const std::optional<std::string>& payload_json = std::nullopt);

// A change of a shelf ("shelf" entity, "upsert" or "delete").
LibraryResult<void> record_shelf_change(WriteTransaction& tx, std::string_view entity_type,
                                        std::string_view entity_id, std::string_view operation,
                                        const std::optional<std::string>& payload_json = std::nullopt);

// A change of the roaming preference document of `account_id` (entity "preference", id "reader", "upsert", the
// new stored document as payload). The caller passes the account it read in the same transaction.
LibraryResult<void> record_preference_change(WriteTransaction& tx, std::string_view account_id,
                                             std::string_view payload_json);

// After an import or re-import: binds the publication again to the cloud publication it had for the active account
// before it was deleted (from the deleted-publication history) and announces it unless that copy is gone.
LibraryResult<void> link_imported_publication(WriteTransaction& tx, std::string_view publication_id);

}  // namespace brelm
