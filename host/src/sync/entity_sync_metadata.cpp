// Recording the server's version of an entity after a pulled or answered change.
#include "sync/entity_sync_metadata.hpp"

#include "platform/clock.hpp"
#include "sync/publication_lookups.hpp"
#include "sync/remote_change_order.hpp"
#include "sync/sync_json.hpp"
#include "sync/sync_probes.hpp"

namespace brelm {
namespace {

// Keeps the server's view of an entity in reader_account_entity_sync_metadata, under the key the
// local side uses. record_entity_sync_metadata first has local_entity_key_of_change turn the cloud
// id of the change into that key, then raises the stored version and sequence, and last stores the
// snapshot if no local change is waiting. bound_or_self supplies the fallback: an entity without a
// binding is filed under its cloud id.
LibraryResult<std::string> bound_or_self(Lookup bound, std::string_view self) {
  if (!bound) return bound.error();
  return bound->value_or(std::string(self));
}

}  // namespace

LibraryResult<std::string> local_entity_key_of_change(LibraryDatabase& db, std::string_view account_id,
                                                      const RemoteChange& change) {
  const std::string& kind = change.entity_type;
  const std::string& id = change.entity_id;
  // Shelves and notes have their bindings in one lookup, with the kind as part of the key; the
  // kinds in the next case are all filed under their publication and share its lookup.
  if (kind == "SHELF" || kind == "ANNOTATION") return bound_or_self(find_bound_local_entity(db, account_id, kind, id), id);
  if (kind == "PROGRESS" || kind == "ACTIVITY" || kind == "PUBLICATION")
    return bound_or_self(find_bound_local_publication(db, account_id, id), id);
  // There is one preference document per account, so its key is a constant and the id in the
  // change is ignored.
  if (kind == "PREFERENCE") return std::string("reader");
  if (kind != "RELATION") return id;
  const auto colon = id.find(':');
  if (colon == std::string::npos) return LibraryError::other(SYNC_RELATION_INVALID_TEXT);
  // Splits at the first colon: "p1:s1" gives "p1" and "s1". Each half is translated by itself, so
  // with only the publication bound, to "b7", the key becomes "b7:s1".
  const std::string publication = id.substr(0, colon), shelf = id.substr(colon + 1);
  auto local_publication = bound_or_self(find_bound_local_publication(db, account_id, publication), publication);
  if (!local_publication) return local_publication.error();
  auto local_shelf = bound_or_self(find_bound_local_entity(db, account_id, "SHELF", shelf), shelf);
  if (!local_shelf) return local_shelf.error();
  return *local_publication + ":" + *local_shelf;
}

LibraryResult<void> record_entity_sync_metadata(LibraryDatabase& db, std::string_view account_id,
                                                const RemoteChange& change) {
  auto key = local_entity_key_of_change(db, account_id, change);
  if (!key) return key.error();
  const std::string_view local_type = sync_entity_local_type(change.entity_type);
  const bool deleted = change.operation == "DELETE";
  // Changes may arrive out of order, so version and sequence never go down, each on its own. A
  // stored version 9 with sequence 40 meeting version 7 with sequence 42 becomes 9 and 42.
  auto upserted = db.execute(
      "INSERT INTO reader_account_entity_sync_metadata (account_id, entity_type, entity_id, entity_version, "
      "base_server_seq, is_deleted, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
      "ON CONFLICT (account_id, entity_type, entity_id) DO UPDATE SET "
      "entity_version = MAX(entity_version, excluded.entity_version), "
      "base_server_seq = MAX(base_server_seq, excluded.base_server_seq), is_deleted = excluded.is_deleted, "
      "updated_at = excluded.updated_at",
      account_id, local_type, *key, change.entity_version, change.server_seq, deleted, now_rfc3339_utc());
  if (!upserted) return upserted.error();
  // Comes after the upsert so that the row exists. The condition protects an entity with an
  // unacknowledged local change: its last agreed snapshot stays, while its version has still moved
  // on.
  auto acknowledged = db.execute(
      "UPDATE reader_account_entity_sync_metadata SET acknowledged_snapshot_json = ?4 WHERE account_id = ?1 "
      "AND entity_type = ?2 AND entity_id = ?3 AND local_revision = acknowledged_revision",
      account_id, local_type, *key, sorted_json_text(change.snapshot));
  if (!acknowledged) return acknowledged.error();
  return {};
}

}  // namespace brelm
