// Library and sync writes around a transfer's file (see cloud_bindings.hpp).
#include "cloud/cloud_bindings.hpp"

#include "cloud/transfer_files.hpp"
#include "db/library_database.hpp"
#include "platform/clock.hpp"
#include "sync/outbox_events.hpp"
#include "sync/publication_announcement.hpp"
#include "sync/publication_bindings.hpp"
#include "sync/publication_lookups.hpp"
#include "sync/publication_payload.hpp"
#include "sync/remote_change_dispatch.hpp"
#include "sync/sync_hooks.hpp"

namespace brelm {

namespace {

// Ties a local book to its cloud entry on the caller's connection. Both callers run it inside
// their write transaction, so the binding and its LOCAL mark are written together with whatever
// else that transaction changes.
LibraryResult<void> bind_locally(LibraryDatabase& db, std::string_view account_id, std::string_view cloud_id,
                                 std::string_view local_id) {
  auto identity = load_local_publication_identity(db, local_id);
  if (!identity) return identity.error();
  // An empty identity means the lookup worked but gave nothing for this local id, which is kept
  // apart from a database error.
  if (!*identity) return LibraryError::other(DOWNLOAD_IMPORT_NOT_FOUND_TEXT);
  if (auto bound = upsert_publication_binding(db, account_id, **identity, cloud_id); !bound) return bound.error();
  // Comes after the upsert, because it marks the binding by account and cloud id and so needs that
  // row to be there.
  auto resolved = db.execute(
      "UPDATE reader_publication_binding SET file_resolution = 'LOCAL' WHERE account_id = ?1 "
      "AND cloud_publication_id = ?2",
      account_id, cloud_id);
  if (!resolved) return resolved.error();
  return {};
}

}  // namespace

// Returns the id of the outbox event that tells the account about this book: one that already
// carries it, or else a new one. The checks and the enqueue share one write transaction, so the
// binding cannot change between them.
LibraryResult<std::string> record_publication_upload_event(const AppState& state, std::string_view account_id,
                                                           std::string_view cloud_publication_id,
                                                           std::string_view local_publication_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  std::string event_id;
  auto done = with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    // All three ids must match in one row, so a book bound to a different cloud id is refused just
    // like an unbound one.
    auto bound = tx->query_optional(
        "SELECT 1 FROM reader_publication_binding WHERE account_id = ?1 AND cloud_publication_id = ?2 "
        "AND local_publication_id = ?3",
        [](const Row&) { return true; }, account_id, cloud_publication_id, local_publication_id);
    if (!bound) return bound.error();
    if (!*bound) return LibraryError::other("PUBLICATION_SYNC_FAILED");
    // Loaded only to prove that a payload can be built for the book; its content is not used here.
    auto payload = load_local_publication_payload(tx.connection(), local_publication_id);
    if (!payload) return payload.error();
    if (!*payload) return LibraryError::other("PUBLICATION_SYNC_FAILED");
    // The record the account already has, or an event about to tell it, needs no second event.
    auto carried = find_event_carrying_publication(tx.connection(), account_id, local_publication_id);
    if (!carried) return carried.error();
    if (*carried) {
      event_id = **carried;
      return {};
    }
    auto event = enqueue_outbox_event(tx.connection(), account_id, "publication", local_publication_id, "upsert",
                                      std::nullopt);
    if (!event) return event.error();
    // The enqueue can succeed without giving an event; that counts as a failure here, since the
    // caller must get an id.
    if (!*event) return LibraryError::other("PUBLICATION_SYNC_FAILED");
    event_id = **event;
    return {};
  });
  if (!done) return done.error();
  return event_id;
}

// Looks for a local book that already holds the wanted file, binds it and cancels the open
// download. Returns that book's id, or an empty optional when nothing fits, in which case the
// transfer tasks stay as they were. Database failures are errors, while a file that cannot be
// resolved or verified just means no match.
LibraryResult<std::optional<std::string>> cancel_cloud_download(const AppState& state, std::string_view account_id,
                                                                std::string_view cloud_publication_id,
                                                                std::string_view expected_sha256,
                                                                std::string_view source_file_name_key) {
  auto db = open_connection(state);
  if (!db) return db.error();
  struct Candidate {
    std::string id;
    std::string path;
    std::int64_t size = 0;
  };
  // The hash must agree in both the live catalogue row and the local asset, and the file name key
  // must match too. The same text runs again inside the transaction, so both lookups apply the
  // same conditions.
  const char* candidate_sql =
      "SELECT p.id, a.managed_relative_path, a.size_bytes FROM publication p JOIN asset a ON a.id = p.source_asset_id "
      "JOIN reader_cloud_publication_cache c ON c.account_id = ?1 AND c.cloud_publication_id = ?2 "
      "AND c.content_hash = ?3 AND c.deleted_at IS NULL WHERE p.publication_type IN ('ebook', 'comic') "
      "AND p.source_file_name_key = ?4 AND a.content_hash = ?3 LIMIT 1";
  auto candidate = db->query_optional(
      candidate_sql, [](const Row& r) { return Candidate{r.text(0), r.text(1), r.integer(2)}; }, account_id,
      cloud_publication_id, expected_sha256, source_file_name_key);
  if (!candidate) return candidate.error();
  // An empty name key never adopts a book, even if the query found a row for it.
  if (!*candidate || source_file_name_key.empty()) return std::optional<std::string>{};
  // The file is hashed outside the transaction: a large book must not hold the write lock.
  auto path = resolve_transfer_path(state.data_root, (*candidate)->path);
  if (!path) return std::optional<std::string>{};
  // The hash stored in the database only says what the file was when recorded; the bytes on disk,
  // with their size, decide whether the book can stand in for the download.
  auto same = verify_file_sha256(*path, static_cast<std::uint64_t>((*candidate)->size), expected_sha256);
  if (!same || !*same) return std::optional<std::string>{};

  std::optional<std::string> adopted;
  auto done = with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    auto still = tx->query_optional(candidate_sql, [](const Row& r) { return r.text(0); }, account_id,
                                    cloud_publication_id, expected_sha256, source_file_name_key);
    if (!still) return still.error();
    // The library may have changed while the file was hashed. If the lookup now gives no book or
    // another one than was verified, nothing is written and the result stays empty.
    if (!*still || **still != (*candidate)->id) return {};
    if (auto bound = bind_locally(tx.connection(), account_id, cloud_publication_id, **still); !bound)
      return bound.error();
    // Only tasks still open are touched; finished ones keep their state. The byte count is set to
    // the total, so a task stopped at 3 of 10 bytes reads 10 of 10, and an earlier error is
    // cleared.
    auto cancelled = tx->execute(
        "UPDATE reader_transfer_task SET state = 'CANCELLED', bytes_completed = bytes_total, error_key = NULL, "
        "updated_at = ?3 WHERE account_id = ?1 AND cloud_publication_id = ?2 AND direction = 'DOWNLOAD' "
        "AND state IN ('PENDING', 'RUNNING', 'PAUSED')",
        account_id, cloud_publication_id, now_rfc3339_utc());
    if (!cancelled) return cancelled.error();
    adopted = **still;
    return {};
  });
  if (!done) return done.error();
  return adopted;
}

// Ties a freshly imported book to its cloud entry. Both hashes are checked before the first write,
// then come the catalogue's details, the binding and the data that was waiting for a local copy,
// all in one write transaction.
LibraryResult<void> bind_downloaded_publication(const AppState& state, std::string_view account_id,
                                                std::string_view cloud_publication_id,
                                                std::string_view publication_id, std::string_view expected_sha256) {
  auto db = open_connection(state);
  if (!db) return db.error();
  return with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    struct Catalogue {
      std::optional<std::string> hash;
      std::string title;
      std::string author;
      std::string type;
    };
    auto cloud = tx->query_optional(
        "SELECT content_hash, title, author, publication_type FROM reader_cloud_publication_cache "
        "WHERE account_id = ?1 AND cloud_publication_id = ?2 AND deleted_at IS NULL",
        [](const Row& r) { return Catalogue{r.optional_text(0), r.text(1), r.text(2), r.text(3)}; }, account_id,
        cloud_publication_id);
    if (!cloud) return cloud.error();
    // A book moved to the cloud trash meanwhile is no longer one to bind a download to.
    if (!*cloud) return LibraryError::other("CLOUD_FILE_NOT_READY");
    // A catalogue row without a hash compares as an empty optional, so it is a mismatch too.
    if ((*cloud)->hash != std::optional<std::string>(std::string(expected_sha256)))
      return LibraryError::other("HASH_MISMATCH");
    auto local = tx->query_optional(
        "SELECT a.content_hash FROM publication p JOIN asset a ON a.id = p.source_asset_id WHERE p.id = ?1",
        [](const Row& r) { return r.optional_text(0); }, publication_id);
    if (!local) return local.error();
    // Two levels of optional: the outer one is empty when the book or its asset row is missing,
    // the inner one when the asset has no hash, which the next check reports as a mismatch.
    if (!*local) return LibraryError::other(DOWNLOAD_IMPORT_NOT_FOUND_TEXT);
    if (**local != std::optional<std::string>(std::string(expected_sha256)))
      return LibraryError::other("HASH_MISMATCH");
    // The catalogue's title, author and type replace what the import gave the book.
    auto updated = tx->execute(
        "UPDATE publication SET title = ?2, author = ?3, publication_type = ?4, updated_at = ?5 WHERE id = ?1",
        publication_id, (*cloud)->title, (*cloud)->author, (*cloud)->type, now_rfc3339_utc());
    if (!updated) return updated.error();
    auto& c = tx.connection();
    if (auto bound = bind_locally(c, account_id, cloud_publication_id, publication_id); !bound) return bound.error();
    // What arrived for the book while it had no local copy (memberships, progress, notes, reading time) lands now,
    // and the notes kept under the cloud id move to the book.
    if (auto deferred = apply_deferred_staged_changes(c, account_id, cloud_publication_id); !deferred)
      return deferred.error();
    return move_publication_local_data(c, account_id, cloud_publication_id, publication_id);
  });
}

// Brings a cloud book's cached row back from deletion, so that the lookups above, which skip rows
// with a deletion time, find it again.
LibraryResult<void> restore_cloud_publication_state(const AppState& state, std::string_view account_id,
                                                    std::string_view cloud_publication_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  return with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    // The file state becomes NONE whatever it was before.
    auto restored = tx->execute(
        "UPDATE reader_cloud_publication_cache SET cloud_file_state = 'NONE', deleted_at = NULL, updated_at = ?3 "
        "WHERE account_id = ?1 AND cloud_publication_id = ?2",
        account_id, cloud_publication_id, now_rfc3339_utc());
    if (!restored) return restored.error();
    // The entity type is matched in both spellings, because SQL text comparison here tells upper
    // from lower case.
    auto tombstone = tx->execute(
        "DELETE FROM reader_remote_tombstone WHERE account_id = ?1 AND entity_type IN ('PUBLICATION', 'publication') "
        "AND entity_id = ?2",
        account_id, cloud_publication_id);
    if (!tombstone) return tombstone.error();
    return {};
  });
}

}  // namespace brelm
