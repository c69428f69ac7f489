// Writes of publication bindings.
#include "sync/publication_bindings.hpp"

#include "platform/clock.hpp"
#include "sync/outbox_events.hpp"
#include "sync/publication_lookups.hpp"
#include "sync/remote_change_dispatch.hpp"

namespace brelm {

// Keeps the link between a local publication and the account's cloud publication, and the rows
// that hang on it. Control runs inward: a restore loads the identity and rebinds, the rebind moves
// the work of an earlier cloud id around the plain upsert, and the restore then applies parked
// changes. Queuing the book's dependent data again is a separate entry. Each step returns at the
// first error with earlier writes still made, so the caller's transaction has to undo them.
LibraryResult<std::optional<LocalPublicationIdentity>> load_local_publication_identity(LibraryDatabase& db,
                                                                                       std::string_view id) {
  return db.query_optional(
      "SELECT p.id, a.content_hash, p.content_fingerprint, p.fingerprint_version FROM publication p "
      "JOIN asset a ON a.id = p.source_asset_id WHERE p.id = ?1",
      [](const Row& r) {
        return LocalPublicationIdentity{r.text(0), r.optional_text(1), r.optional_text(2), r.optional_integer(3)};
      },
      id);
}

LibraryResult<void> upsert_publication_binding(LibraryDatabase& db, std::string_view account_id,
                                               const LocalPublicationIdentity& local, std::string_view cloud_id) {
  const std::string now = now_rfc3339_utc();
  // Binding leaves the ownership row as LOCAL with no account, whatever it said before; the
  // account link lives in the binding row alone.
  auto owned = db.execute(
      "INSERT INTO reader_entity_ownership (local_publication_id, owner_kind, account_id, assigned_at) "
      "VALUES (?1, 'LOCAL', NULL, ?2) ON CONFLICT (local_publication_id) DO UPDATE SET owner_kind = 'LOCAL', "
      "account_id = NULL, assigned_at = excluded.assigned_at",
      local.id, now);
  if (!owned) return owned.error();
  // Other rows are released, not deleted. If book p is bound to c1 and now goes to c2, row c1
  // stays with a NULL local id, and p is never held by both.
  auto released = db.execute(
      "UPDATE reader_publication_binding SET local_publication_id = NULL, updated_at = ?4 WHERE account_id = ?1 "
      "AND local_publication_id = ?2 AND cloud_publication_id <> ?3",
      account_id, local.id, cloud_id, now);
  if (!released) return released.error();
  // The conflict key is the cloud id, so a row that named another local book is taken over by this
  // one. created_at is not in the update list and keeps its first value.
  auto bound = db.execute(
      "INSERT INTO reader_publication_binding (account_id, cloud_publication_id, local_publication_id, "
      "content_hash, content_fingerprint, fingerprint_version, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7) ON CONFLICT (account_id, cloud_publication_id) DO UPDATE SET "
      "local_publication_id = excluded.local_publication_id, content_hash = excluded.content_hash, "
      "content_fingerprint = excluded.content_fingerprint, fingerprint_version = excluded.fingerprint_version, "
      "updated_at = excluded.updated_at",
      account_id, cloud_id, local.id, local.content_hash, local.content_fingerprint, local.fingerprint_version, now);
  if (!bound) return bound.error();
  return {};
}

LibraryResult<void> rebind_cloud_publication(LibraryDatabase& db, std::string_view account_id,
                                             const LocalPublicationIdentity& local, std::string_view cloud_id) {
  // Must be read before the upsert below, which clears the local id from the earlier row and with
  // it the only trace of the old cloud id.
  auto old_id = query_any_binding_cloud_id(db, account_id, local.id);
  if (!old_id) return old_id.error();
  // False for a first binding and for the same cloud id again; both then come down to the plain
  // upsert.
  const bool moved = *old_id && **old_id != cloud_id;
  if (moved) {
    // There is no filter on state or direction, so finished tasks follow the book as well.
    auto tasks = db.execute(
        "UPDATE reader_transfer_task SET cloud_publication_id = ?3, updated_at = ?4 WHERE account_id = ?1 "
        "AND cloud_publication_id = ?2",
        account_id, **old_id, cloud_id, now_rfc3339_utc());
    if (!tasks) return tasks.error();
    // Cover uploads are dropped, not carried over to the new cloud id.
    auto covers = db.execute(
        "DELETE FROM reader_cover_upload_task WHERE account_id = ?1 AND cloud_publication_id = ?2", account_id,
        **old_id);
    if (!covers) return covers.error();
  }
  if (auto bound = upsert_publication_binding(db, account_id, local, cloud_id); !bound) return bound.error();
  // Runs after the upsert because only that has released the old row; the NULL condition spares a
  // row that still holds a book.
  if (moved) {
    auto dropped = db.execute(
        "DELETE FROM reader_publication_binding WHERE account_id = ?1 AND cloud_publication_id = ?2 "
        "AND local_publication_id IS NULL",
        account_id, **old_id);
    if (!dropped) return dropped.error();
  }
  return {};
}

LibraryResult<void> restore_publication_binding(LibraryDatabase& db, std::string_view account_id,
                                                std::string_view publication_id, std::string_view cloud_id) {
  // The identity comes from the current rows, so the restored binding describes the file held now,
  // not the one that was deleted.
  auto local = load_local_publication_identity(db, publication_id);
  if (!local) return local.error();
  if (!*local) return LibraryError::other(LOCAL_PUBLICATION_NOT_FOUND_TEXT);
  if (auto bound = rebind_cloud_publication(db, account_id, **local, cloud_id); !bound) return bound.error();
  // Changes pulled for the cloud copy while no local book was bound to it were parked; they land now.
  return apply_deferred_staged_changes(db, account_id, cloud_id);
}

LibraryResult<void> announce_publication_data_again(LibraryDatabase& db, std::string_view account_id,
                                                    std::string_view publication_id) {
  // Deleted memberships and notes are left out. A membership's entity id joins both keys, so book
  // b1 on shelf s2 gives "b1:s2", while progress uses the publication id alone.
  auto owned = db.query_rows(
      "SELECT 'publication_shelf', publication_id || ':' || shelf_id FROM publication_shelf "
      "WHERE publication_id = ?1 AND is_deleted = 0 "
      "UNION ALL SELECT 'reading_progress', publication_id FROM reading_progress WHERE publication_id = ?1 "
      "UNION ALL SELECT 'annotation', id FROM reader_note WHERE publication_id = ?1 AND is_deleted = 0",
      [](const Row& r) { return std::pair<std::string, std::string>{r.text(0), r.text(1)}; }, publication_id);
  if (!owned) return owned.error();
  for (const auto& [type, id] : *owned) {
    auto queued = enqueue_outbox_event(db, account_id, type, id, "upsert", std::nullopt);
    if (!queued) return queued.error();
  }
  return {};
}

}  // namespace brelm
