// Membership writes. The sync entity of a membership is "publication_shelf" with the id "<publication>:<shelf>".
// A move reports every former live membership as deleted (the target included) before it reports the target's
// upsert, so the other devices see the final state whatever order they apply the two in.
#include "db/shelf_memberships.hpp"

#include "platform/clock.hpp"

namespace brelm {
namespace {

// Joins the two ids with a colon, so "p1" and "s1" give "p1:s1". `delete_live_shelf` builds the
// same form by itself, so the two must change together; otherwise a delete would name another
// entity than the upsert before it.
std::string membership_entity_id(std::string_view publication_id, std::string_view shelf_id) {
  std::string id(publication_id);
  id += ':';
  id += shelf_id;
  return id;
}

// Creates the pair's row or revives it; a live row also gets a new version, as every write of it counts as a change.
LibraryResult<void> upsert_membership(WriteTransaction& tx, std::string_view publication_id, std::string_view shelf_id,
                                      const std::string& timestamp) {
  // One statement covers both cases through the conflict on the pair. A new pair starts at version
  // 1, while a pair deleted at version 4 comes back live at version 5. The update leaves
  // `created_at` alone, so a revived membership keeps its old place in the order of
  // `list_shelf_member_ids`.
  auto r = tx->execute(
      "INSERT INTO publication_shelf (publication_id, shelf_id, created_at, sync_version, is_deleted, updated_at) "
      "VALUES (?1, ?2, ?3, 1, 0, ?3) "
      "ON CONFLICT (publication_id, shelf_id) DO UPDATE SET is_deleted = 0, "
      "sync_version = publication_shelf.sync_version + 1, updated_at = excluded.updated_at",
      publication_id, shelf_id, timestamp);
  if (!r) return r.error();
  return {};
}

// Works inside the caller's transaction and takes the timestamp from outside, so that a batch can
// share one. An empty `shelf_id` means that the publication only leaves its shelves.
LibraryResult<void> move_one(WriteTransaction& tx, std::string_view publication_id,
                             const std::optional<std::string>& shelf_id, const std::string& timestamp,
                             const SyncChangeHooks& hooks) {
  if (shelf_id) {
    // The target is checked before the first write, so a refused move has neither changed a row
    // nor called a hook.
    if (auto ok = check_shelf_membership_target(tx, publication_id, *shelf_id); !ok) return ok.error();
  }
  // The live shelves must be read before the update below. Afterwards no live row is left to list,
  // and the hooks would hear of no deletion.
  auto former = list_live_shelf_ids(tx.connection(), publication_id);
  if (!former) return former.error();
  // The target is not spared when it is already live. Its row goes from version 3 to 4 here and to
  // 5 in the upsert, so a move to the current shelf still counts as a change, unlike a repeated
  // `insert_shelf_membership`.
  auto removed = tx->execute(
      "UPDATE publication_shelf SET is_deleted = 1, sync_version = sync_version + 1, updated_at = ?2 "
      "WHERE publication_id = ?1 AND is_deleted = 0",
      publication_id, timestamp);
  if (!removed) return removed.error();
  // Rows that were deleted before this move are not in the list and get no second delete event.
  for (const auto& old_shelf : *former) {
    auto r = hooks.publication_change(tx, publication_id, "publication_shelf",
                                      membership_entity_id(publication_id, old_shelf), "delete", std::nullopt);
    if (!r) return r.error();
  }
  // Without a target the work ends after the delete events.
  if (!shelf_id) return {};
  if (auto up = upsert_membership(tx, publication_id, *shelf_id, timestamp); !up) return up.error();
  return hooks.publication_change(tx, publication_id, "publication_shelf",
                                  membership_entity_id(publication_id, *shelf_id), "upsert", std::nullopt);
}

}  // namespace

LibraryResult<void> check_shelf_membership_target(WriteTransaction& tx, std::string_view publication_id,
                                                  std::string_view shelf_id) {
  // EXISTS yields one row holding 0 or 1 even when nothing matches, so a missing publication or
  // shelf arrives as 0 and not as an absent row.
  auto found = tx->query_row(
      "SELECT EXISTS (SELECT 1 FROM publication p, shelf s WHERE p.id = ?1 AND s.id = ?2 AND s.is_deleted = 0 "
      "AND p.publication_type = s.publication_type)",
      [](const Row& r) { return r.integer(0) != 0; }, publication_id, shelf_id);
  if (!found) return found.error();
  // A failed query keeps its own error; only a clean "no" turns into the fixed text.
  if (!*found) return LibraryError::other(SHELF_TYPE_MISMATCH_TEXT);
  return {};
}

LibraryResult<std::vector<std::string>> list_live_shelf_ids(LibraryDatabase& db, std::string_view publication_id) {
  // Looks at the flag of the membership alone and not at the state of the shelf, so a move also
  // ends a live membership whose shelf is already deleted.
  return db.query_rows("SELECT shelf_id FROM publication_shelf WHERE publication_id = ?1 AND is_deleted = 0",
                       [](const Row& r) { return r.text(0); }, publication_id);
}

LibraryResult<std::vector<std::string>> list_shelf_member_ids(const std::filesystem::path& database_path,
                                                              std::string_view shelf_id) {
  auto db = LibraryDatabase::open(database_path);
  if (!db) return db.error();
  // The join drops the members of a deleted shelf. The publication id breaks ties between equal
  // creation times, which a batch move produces because its new rows share one timestamp.
  return db->query_rows(
      "SELECT ps.publication_id FROM publication_shelf ps JOIN shelf s ON s.id = ps.shelf_id "
      "WHERE ps.shelf_id = ?1 AND ps.is_deleted = 0 AND s.is_deleted = 0 "
      "ORDER BY ps.created_at, ps.publication_id",
      [](const Row& r) { return r.text(0); }, shelf_id);
}

LibraryResult<void> insert_shelf_membership(const std::filesystem::path& database_path,
                                            std::string_view publication_id, std::string_view shelf_id,
                                            const SyncChangeHooks& hooks) {
  auto db = LibraryDatabase::open(database_path);
  if (!db) return db.error();
  return with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    // Runs before the look at the existing row, so a shelf that no longer qualifies is refused
    // even if the publication is still marked as being in it.
    if (auto ok = check_shelf_membership_target(tx, publication_id, shelf_id); !ok) return ok.error();
    // Already on the shelf: nothing changes, so nothing is written or told to the other devices.
    auto live = tx->query_row(
        "SELECT EXISTS (SELECT 1 FROM publication_shelf WHERE publication_id = ?1 AND shelf_id = ?2 "
        "AND is_deleted = 0)",
        [](const Row& r) { return r.integer(0) != 0; }, publication_id, shelf_id);
    if (!live) return live.error();
    if (*live) return {};
    // Reached only when the pair has no row or a deleted one, so this either creates version 1 or
    // revives the old row.
    if (auto up = upsert_membership(tx, publication_id, shelf_id, now_rfc3339_utc()); !up) return up.error();
    return hooks.publication_change(tx, publication_id, "publication_shelf",
                                    membership_entity_id(publication_id, shelf_id), "upsert", std::nullopt);
  });
}

LibraryResult<void> replace_shelf_membership(const std::filesystem::path& database_path,
                                             std::string_view publication_id,
                                             const std::optional<std::string>& shelf_id,
                                             const SyncChangeHooks& hooks) {
  auto db = LibraryDatabase::open(database_path);
  if (!db) return db.error();
  return with_write_transaction(*db, [&](WriteTransaction& tx) {
    return move_one(tx, publication_id, shelf_id, now_rfc3339_utc(), hooks);
  });
}

LibraryResult<void> replace_shelf_memberships(const std::filesystem::path& database_path,
                                              const std::vector<std::string>& publication_ids,
                                              const std::optional<std::string>& shelf_id,
                                              const SyncChangeHooks& hooks) {
  auto db = LibraryDatabase::open(database_path);
  if (!db) return db.error();
  return with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    // Read once before the loop, so every row written by this batch carries the same time.
    const std::string timestamp = now_rfc3339_utc();
    for (const auto& publication_id : publication_ids) {
      // The first failure ends the loop: if the second of three publications is refused, the third
      // is not tried and the error leaves the transaction body. An id listed twice is moved twice;
      // a new membership then goes from version 1 to 2 and 3, with an upsert, a delete and another
      // upsert reported. An empty list succeeds without a write.
      if (auto moved = move_one(tx, publication_id, shelf_id, timestamp, hooks); !moved) return moved.error();
    }
    return {};
  });
}

}  // namespace brelm
