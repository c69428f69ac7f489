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

#include "core/library_error.hpp"
#include "db/library_database.hpp"
#include "db/sync_client_state.hpp"  // active_account_id

namespace brelm {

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

// After an import or re-import, with an account signed in: binds the publication to the cloud publication it is.
// In order: the cloud publication the user named as the same book (`same_book_cloud_id`, while the account's
// catalogue holds it undeleted; the decision that names it records the publication's change itself); the binding
// it had before it was deleted (announced again unless that copy is gone); an unbound cloud
// publication with the same file name and the same content; the first cloud publication that matches it with the
// same content (parked remote changes then applied, needless downloads cancelled); else a new cloud id, announced
// with a publication upsert. Adopting a cloud publication moves the notes kept under its id to the book.
LibraryResult<void> link_imported_publication(WriteTransaction& tx, std::string_view publication_id,
                                              const std::optional<std::string>& same_book_cloud_id = std::nullopt);

// Links, as an import would, every local publication that has no binding of the account: those that came in while
// nobody was signed in, or while another account was. One that shares its file name with a cloud publication of
// the account but not its content stays unbound: which of the two it is, only the user can say. First, a book whose
// file the user replaced as the same book while the account was signed out is bound again with that file and
// announced, as the same-book decision does while the account is signed in.
LibraryResult<void> link_unbound_publications(WriteTransaction& tx, std::string_view account_id);

// Moves the notes kept under a cloud publication id to the local publication, drops the statistics rows kept under
// the cloud id, and rebuilds the local publication's statistics when it has activity components.
LibraryResult<void> move_publication_local_data(LibraryDatabase& db, std::string_view account_id,
                                                std::string_view cloud_id, std::string_view local_id);

}  // namespace brelm
