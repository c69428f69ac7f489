// The change hooks of the library writers: they find the signed-in account and, when the change belongs to it,
// record it in the account's outbox on the writer's own connection and transaction.
#include "sync/sync_hooks.hpp"

#include "sync/outbox_events.hpp"
#include "sync/publication_bindings.hpp"

namespace brelm {
namespace {

// Whether the account's cloud side knows `publication_id` as one of its cloud publication ids: in the catalogue,
// in the deleted-publication history (by either id) or as the cloud id of a binding.
LibraryResult<bool> known_to_cloud_side(LibraryDatabase& db, std::string_view account,
                                        std::string_view publication_id) {
  // The outer SELECT has no FROM, so it yields one row when at least one EXISTS holds and none
  // otherwise. The presence of the row is the answer; the mapped value is not read.
  auto found = db.query_optional(
      "SELECT 1 WHERE EXISTS (SELECT 1 FROM reader_cloud_publication_cache WHERE account_id = ?1 "
      "AND cloud_publication_id = ?2) OR EXISTS (SELECT 1 FROM reader_deleted_publication_history "
      "WHERE account_id = ?1 AND (publication_id = ?2 OR cloud_publication_id = ?2)) OR EXISTS (SELECT 1 FROM "
      "reader_publication_binding WHERE account_id = ?1 AND cloud_publication_id = ?2)",
      [](const Row&) { return true; }, account, publication_id);
  if (!found) return found.error();
  return found->has_value();
}

// Looks at the local side of a binding, where `known_to_cloud_side` compares the cloud side. For a
// book bound as local id L to cloud id C, asking for L finds the binding here and not there.
LibraryResult<bool> bound_locally(LibraryDatabase& db, std::string_view account, std::string_view publication_id) {
  auto found = db.query_optional(
      "SELECT 1 FROM reader_publication_binding WHERE account_id = ?1 AND local_publication_id = ?2",
      [](const Row&) { return true; }, account, publication_id);
  if (!found) return found.error();
  return found->has_value();
}

LibraryResult<void> record(LibraryDatabase& db, std::string_view account, std::string_view entity_type,
                           std::string_view entity_id, std::string_view operation,
                           const std::optional<std::string>& payload_json) {
  // Callers need only success or failure, so the value of the enqueued event is dropped.
  auto recorded = enqueue_outbox_event(db, account, entity_type, entity_id, operation, payload_json);
  if (!recorded) return recorded.error();
  return {};
}

}  // namespace

// Tries the cheapest proof first: the id as a cloud id, then an existing binding, then linking the
// publication on the spot. Each step's error goes back to the caller, whose transaction covers all
// of them.
LibraryResult<void> record_publication_change(WriteTransaction& tx, std::string_view publication_id,
                                              std::string_view entity_type, std::string_view entity_id,
                                              std::string_view operation,
                                              const std::optional<std::string>& payload_json) {
  auto& db = tx.connection();
  auto account = active_account_id(db);
  if (!account) return account.error();
  // An empty optional means nobody is signed in, which is success with nothing recorded, unlike
  // the failed read above.
  if (!*account) return {};
  auto known = known_to_cloud_side(db, **account, publication_id);
  if (!known) return known.error();
  // A known cloud id needs no local binding, so no linking is attempted for it, for example when
  // it is found only in the deleted history.
  if (*known) return record(db, **account, entity_type, entity_id, operation, payload_json);

  auto bound = bound_locally(db, **account, publication_id);
  if (!bound) return bound.error();
  if (!*bound) {
    // Linking may itself announce the publication, so that event is enqueued ahead of the change
    // recorded below.
    if (auto linked = link_imported_publication(tx, publication_id); !linked) return linked.error();
    // Linking can succeed and still leave the publication unbound, so the binding is read again
    // rather than assumed.
    bound = bound_locally(db, **account, publication_id);
    if (!bound) return bound.error();
  }
  // Still unbound: the change stays local, and success lets the caller's own write go on.
  if (!*bound) return {};
  return record(db, **account, entity_type, entity_id, operation, payload_json);
}

// Unlike a publication, a shelf needs no cloud-side check or binding: with an account signed in,
// its change is recorded under the id given.
LibraryResult<void> record_shelf_change(WriteTransaction& tx, std::string_view entity_type,
                                        std::string_view entity_id, std::string_view operation,
                                        const std::optional<std::string>& payload_json) {
  auto& db = tx.connection();
  auto account = active_account_id(db);
  if (!account) return account.error();
  if (!*account) return {};
  return record(db, **account, entity_type, entity_id, operation, payload_json);
}

// Makes no lookup of the active account, so the event is filed under exactly the id passed in.
LibraryResult<void> record_preference_change(WriteTransaction& tx, std::string_view account_id,
                                             std::string_view payload_json) {
  return record(tx.connection(), account_id, "preference", "reader", "upsert", std::string(payload_json));
}

}  // namespace brelm
