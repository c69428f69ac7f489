// Pulled shelves and shelf memberships, and the check that keeps an unsent or newer local shelf state.
#include <boost/json.hpp>

#include "platform/clock.hpp"
#include "sync/entity_bindings.hpp"
#include "sync/outbox_rebasing.hpp"
#include "sync/publication_lookups.hpp"
#include "sync/remote_appliers.hpp"
#include "sync/remote_change_order.hpp"
#include "sync/remote_snapshot.hpp"
#include "sync/shelf_names.hpp"
#include "sync/sync_conflicts.hpp"
#include "sync/sync_probes.hpp"

namespace brelm {
namespace {

namespace json = boost::json;

// Carries one pulled change into the shelf or publication_shelf table. Both appliers first turn
// cloud ids into local ids, then pass the local id to check_shelf_conflict, and write only when it
// answers false; a recorded conflict ends the apply as a success with the local row untouched. A
// deletion is written as is_deleted on a row that stays, so it takes the same upsert path as any
// other change. The functions here open no transaction themselves.
constexpr const char* DEFAULT_SHELF_COLOR = "#5F8F7F";
constexpr const char* DEFAULT_SHELF_ICON = "books";

// The result is an id or an error, with no "not bound" case, so a relation is never skipped over
// its shelf the way it is over an unbound publication.
LibraryResult<std::string> local_shelf_of(LibraryDatabase& db, std::string_view account_id,
                                          const std::string& cloud_shelf_id) {
  return ensure_local_entity_binding(db, account_id, "SHELF", cloud_shelf_id);
}

// Splits at the first colon: "p1:s1" gives "p1" or "s1", and "a:b:c" gives "a" or "b:c". Without a
// colon there is no part, but ":s1" has an empty first part, not a missing one.
std::optional<std::string> part_of(const std::string& id, bool before) {
  const auto colon = id.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return before ? id.substr(0, colon) : id.substr(colon + 1);
}

}  // namespace

// True means the conflict is recorded and the caller must not write; false means the remote state
// may be applied. The outbox is asked under the local type and local id, while conflict rows are
// kept under the change's own type and id, so the two pairs must not be swapped.
LibraryResult<bool> check_shelf_conflict(LibraryDatabase& db, std::string_view account_id,
                                         std::string_view local_entity_id, const RemoteChange& change) {
  const std::string_view local_type = sync_entity_local_type(change.entity_type);
  auto pending = db.query_row(
      "SELECT EXISTS (SELECT 1 FROM reader_sync_outbox WHERE account_id = ?1 AND entity_type = ?2 "
      "AND entity_id = ?3 AND status = 'PENDING')",
      [](const Row& r) { return r.integer(0) != 0; }, account_id, local_type, local_entity_id);
  if (!pending) return pending.error();
  // An unsent local change is a conflict even if its content equals the remote state, because the
  // comparison below is then not reached.
  bool conflict = *pending;
  if (!conflict) {
    auto matches = local_shelf_state_matches(db, local_entity_id, change);
    if (!matches) return matches.error();
    // Equality is tested before time: equal states with a later local time would otherwise be
    // recorded as a conflict. The caller still writes after this false, which brings the stored
    // sync_version up to the remote one.
    if (*matches) {
      // A push answered with a conflict over this very server state: the state is here now, nothing is left to
      // send for it.
      auto settled = db.execute(
          "UPDATE reader_sync_conflict SET status = 'RESOLVED', resolved_at = ?5 WHERE account_id = ?1 "
          "AND entity_type = ?2 AND entity_id = ?3 AND server_seq = ?4 AND status = 'PENDING' "
          "AND resolution_event_id IS NULL AND conflict_kind = 'PUSH_CONFLICT'",
          account_id, change.entity_type, change.entity_id, change.server_seq, now_rfc3339_utc());
      if (!settled) return settled.error();
      return false;
    }
    auto latest = latest_outbox_occurred_at(db, account_id, local_type, local_entity_id);
    if (!latest) return latest.error();
    const auto remote_time = remote_occurred_at_millis(change.snapshot);
    // is_local_newer_than_remote also answers true when the snapshot has no time, so a positive
    // remote time is required here. With local 2000 ms, remote 1000 is a conflict, remote 2000 is
    // not, and a snapshot without a time is applied.
    conflict = remote_time && *remote_time > 0 && is_local_newer_than_remote(*latest, change.snapshot);
  }
  if (!conflict) return false;
  json::value remote = change.snapshot.is_object() ? change.snapshot : json::value(json::object());
  // A snapshot of another shape is kept whole beside the version rather than dropped.
  if (!change.snapshot.is_object() && !change.snapshot.is_null()) remote.get_object()["snapshot"] = change.snapshot;
  // Set after the copy, so the change's entity_version replaces any "version" the snapshot carried
  // itself.
  remote.get_object()["version"] = change.entity_version;
  // The snapshot of a deletion may read like an upsert; the conflict's later rules know a deletion only by this.
  if (change.operation == "DELETE") remote.get_object()["tombstone"] = true;
  auto recorded = record_sync_conflict(db, account_id, change.entity_type, change.entity_id, "PUSH_CONFLICT",
                                       ConflictInput{change.server_seq, std::nullopt, std::move(remote)});
  if (!recorded) return recorded.error();
  return true;
}

// The name is checked before the shelf is bound, so an unusable upsert fails before anything is
// written.
LibraryResult<void> apply_remote_shelf(LibraryDatabase& db, std::string_view account_id, const RemoteChange& change) {
  // A deletion keeps the row whatever its snapshot holds; a shelf that is to stand needs its name.
  const std::optional<std::string> name = snapshot_shelf_name(change.snapshot);
  if (change.operation != "DELETE" && !name) return LibraryError::other(REMOTE_SHELF_INVALID_TEXT);
  auto shelf = local_shelf_of(db, account_id, change.entity_id);
  if (!shelf) return shelf.error();
  auto conflict = check_shelf_conflict(db, account_id, *shelf, change);
  if (!conflict) return conflict.error();
  if (*conflict) return {};
  const json::value& s = change.snapshot;
  // On an existing row created_at and publication_type stay as they are, so a type set by
  // apply_remote_relation survives. Absent optional members do not keep the old values: sort_order
  // goes to 0, color and icon to the defaults.
  auto written = db.execute(
      "INSERT INTO shelf (id, name, sort_order, created_at, updated_at, color, icon, publication_type, sync_version, "
      "is_deleted) VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6, 'ebook', ?7, ?8) ON CONFLICT (id) DO UPDATE SET "
      "name = excluded.name, sort_order = excluded.sort_order, updated_at = excluded.updated_at, "
      "color = excluded.color, icon = excluded.icon, sync_version = excluded.sync_version, "
      "is_deleted = excluded.is_deleted",
      *shelf, name.value_or(""), snapshot_integer(s, "sortOrder").value_or(0), now_rfc3339_utc(),
      snapshot_text(s, "color").value_or(DEFAULT_SHELF_COLOR), snapshot_text(s, "icon").value_or(DEFAULT_SHELF_ICON),
      change.entity_version, change.operation == "DELETE");
  if (!written) return written.error();
  return {};
}

LibraryResult<void> apply_remote_relation(LibraryDatabase& db, std::string_view account_id,
                                          const RemoteChange& change) {
  // Each id falls back on its own: with only "shelfId" in the snapshot and "c1:s1" as entity id,
  // the publication is "c1" and the shelf comes from the snapshot.
  auto cloud_publication = snapshot_text(change.snapshot, "cloudPublicationId");
  if (!cloud_publication) cloud_publication = part_of(change.entity_id, true);
  auto cloud_shelf = snapshot_text(change.snapshot, "shelfId");
  if (!cloud_shelf) cloud_shelf = part_of(change.entity_id, false);
  if (!cloud_publication || !cloud_shelf) return LibraryError::other(REMOTE_RELATION_INVALID_TEXT);

  auto publication = find_bound_local_publication(db, account_id, *cloud_publication);
  if (!publication) return publication.error();
  // A membership of a publication not bound here is passed over as a success, before its shelf is
  // looked up.
  if (!*publication) return {};
  auto shelf = local_shelf_of(db, account_id, *cloud_shelf);
  if (!shelf) return shelf.error();
  auto type = db.query_row("SELECT publication_type FROM publication WHERE id = ?1",
                           [](const Row& r) { return r.text(0); }, **publication);
  if (!type) return type.error();
  auto conflict = check_shelf_conflict(db, account_id, **publication + ":" + *shelf, change);
  if (!conflict) return conflict.error();
  if (*conflict) return {};
  // The shelf takes the type of the publication applied last, for deletions too. It follows the
  // conflict check so that a kept local membership leaves the shelf alone.
  auto aligned = db.execute("UPDATE shelf SET publication_type = ?2 WHERE id = ?1", *shelf, *type);
  if (!aligned) return aligned.error();
  auto written = db.execute(
      "INSERT INTO publication_shelf (publication_id, shelf_id, created_at, updated_at, sync_version, is_deleted) "
      "VALUES (?1, ?2, ?3, ?3, ?4, ?5) ON CONFLICT (publication_id, shelf_id) DO UPDATE SET "
      "sync_version = excluded.sync_version, is_deleted = excluded.is_deleted, updated_at = excluded.updated_at",
      **publication, *shelf, now_rfc3339_utc(), change.entity_version, change.operation == "DELETE");
  if (!written) return written.error();
  return {};
}

}  // namespace brelm
