// The dispatch of pulled changes, parking and deferred application, and the pulled page transaction.
#include "sync/remote_change_dispatch.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <boost/json.hpp>

#include "db/note_images.hpp"
#include "platform/clock.hpp"
#include "sync/entity_sync_metadata.hpp"
#include "sync/publication_lookups.hpp"
#include "sync/remote_appliers.hpp"
#include "sync/remote_change_order.hpp"
#include "sync/sync_conflicts.hpp"
#include "sync/sync_staging.hpp"

namespace brelm {
namespace {

namespace json = boost::json;

// Applies pulled changes to the local store: a batch is sorted by kind, and each change runs under
// its own savepoint, so a bad one is undone alone. A change whose cloud publication has no local
// copy is parked; the others go to the applier of their kind, have their metadata recorded and
// lose their staged row. Parked rows are replayed through the same savepoint wrapper once the
// publication is bound. A fault of the change itself becomes a pending conflict that can be
// retried, while other failures go back to the caller, whose transaction must roll back.
LibraryResult<void> run(LibraryDatabase& db, std::string_view sql) { return db.execute_batch(sql); }

// Keeps a change that could not be applied where the user and a later pass can see it.
LibraryResult<void> set_change_aside(LibraryDatabase& db, std::string_view account_id, const RemoteChange& change,
                                     const LibraryError& error) {
  // `read_set_aside_change` reads these same keys back. All but "error" are required there, so
  // renaming one makes the records already kept unreadable.
  json::object remote;
  remote["entityType"] = change.entity_type;
  remote["entityId"] = change.entity_id;
  remote["operation"] = change.operation;
  remote["serverSeq"] = change.server_seq;
  remote["entityVersion"] = change.entity_version;
  remote["snapshot"] = change.snapshot;
  remote["error"] = error.detail();
  return record_sync_conflict(db, account_id, change.entity_type, change.entity_id, REMOTE_CHANGE_INVALID_KIND,
                              ConflictInput{change.server_seq, std::nullopt, json::value(std::move(remote))});
}

// A later state of an entity makes what was set aside for it moot: the server has moved past it, and the entity
// now stands as the later change left it. Without this the set-aside record would wait for ever.
LibraryResult<void> close_superseded_set_asides(LibraryDatabase& db, std::string_view account_id,
                                                const RemoteChange& change) {
  // The comparison is strict: a change with sequence 41 closes a record left by 40, but not one
  // left by 41 itself. A record without a sequence counts as 0, so any change with a positive
  // sequence closes it.
  auto closed = db.execute(
      "UPDATE reader_sync_conflict SET status = 'RESOLVED', resolved_at = ?5 WHERE account_id = ?1 AND "
      "entity_type = ?2 AND entity_id = ?3 AND conflict_kind = ?6 AND status = 'PENDING' AND "
      "COALESCE(server_seq, 0) < ?4",
      account_id, change.entity_type, change.entity_id, change.server_seq, now_rfc3339_utc(),
      REMOTE_CHANGE_INVALID_KIND);
  if (!closed) return closed.error();
  return {};
}

// Runs one change's work under a savepoint; a fault of the change rolls its writes back and sets it aside.
template <class Work>
LibraryResult<void> isolated(LibraryDatabase& db, std::string_view account_id, const RemoteChange& change,
                             Work&& work) {
  if (auto opened = run(db, "SAVEPOINT remote_change"); !opened) return opened.error();
  LibraryResult<void> done = work();
  // This runs inside the savepoint, so if the closing fails, the change's own writes are undone
  // with it.
  if (done) done = close_superseded_set_asides(db, account_id, change);
  if (done) return run(db, "RELEASE remote_change");
  // ROLLBACK TO undoes the writes but leaves the savepoint open; the RELEASE after it takes it off
  // the stack.
  if (auto undone = run(db, "ROLLBACK TO remote_change; RELEASE remote_change"); !undone) return undone.error();
  if (!is_fault_of_remote_change(done.error())) return done.error();
  // The record is written after the savepoint is gone, so the rollback cannot take it away. When
  // it is stored the result is a success, and the caller's loop goes on to the next change.
  return set_change_aside(db, account_id, change, done.error());
}

// The applier of a parked kind for a publication without a local copy, or after it was bound.
LibraryResult<void> apply_parked_kind(LibraryDatabase& db, std::string_view account_id, const RemoteChange& change,
                                      bool with_relation) {
  const std::string& kind = change.entity_type;
  if (kind == "ACTIVITY") return apply_remote_activity(db, account_id, change);
  if (kind == "PROGRESS") return apply_remote_progress(db, account_id, change, std::nullopt, false);
  if (kind == "ANNOTATION") return apply_remote_annotation(db, account_id, change, false);
  // Without `with_relation` a RELATION is left waiting in staging and still counts as a success.
  // The callers pass only kinds for which `remote_change_cloud_publication_id` yields an id, so
  // nothing else reaches the final return.
  if (kind == "RELATION" && with_relation) return apply_remote_relation(db, account_id, change);
  return {};
}

LibraryResult<void> apply_by_kind(LibraryDatabase& db, std::string_view account_id, const RemoteChange& change,
                                  const std::optional<std::string>& open_publication) {
  const std::string& kind = change.entity_type;
  if (kind == "PUBLICATION") return apply_remote_publication(db, account_id, change);
  if (kind == "SHELF") return apply_remote_shelf(db, account_id, change);
  if (kind == "RELATION") return apply_remote_relation(db, account_id, change);
  if (kind == "PROGRESS") return apply_remote_progress(db, account_id, change, open_publication, false);
  if (kind == "ANNOTATION") return apply_remote_annotation(db, account_id, change, false);
  if (kind == "ACTIVITY") return apply_remote_activity(db, account_id, change);
  if (kind == "PREFERENCE") return apply_remote_preference(db, account_id, change);
  // An error of this kind counts as a fault of the change, so an unknown entity is set aside and
  // does not stop the batch.
  return LibraryError::other(UNKNOWN_SYNC_ENTITY_TEXT);
}

LibraryResult<void> apply_one(LibraryDatabase& db, std::string_view account_id, const RemoteChange& change,
                              const std::optional<std::string>& open_publication) {
  // A change that yields no publication id skips the parking and goes straight to its applier.
  if (auto cloud = remote_change_cloud_publication_id(change)) {
    auto bound = find_bound_local_publication(db, account_id, *cloud);
    if (!bound) return bound.error();
    if (!*bound) {
      // The staged row stays after this branch succeeds. Every parked kind except RELATION is
      // applied now and once more after the binding, so its applier has to cope with seeing the
      // same change twice.
      if (auto parked = upsert_staged_change(db, account_id, change); !parked) return parked.error();
      if (auto applied = apply_parked_kind(db, account_id, change, false); !applied) return applied.error();
      return record_entity_sync_metadata(db, account_id, change);
    }
  }
  if (auto applied = apply_by_kind(db, account_id, change, open_publication); !applied) return applied.error();
  if (auto recorded = record_entity_sync_metadata(db, account_id, change); !recorded) return recorded.error();
  // The staged row goes last, under the savepoint both callers open, so a failure at any step
  // keeps it.
  return delete_staged_change(db, account_id, change);
}

LibraryResult<void> remove_orphaned_unbound_bindings(LibraryDatabase& db, std::string_view account_id) {
  // A binding goes only when it has no local publication and none of the four tables mentions its
  // cloud id for this account. Rows of another account do not keep it.
  auto removed = db.execute(
      "DELETE FROM reader_publication_binding AS b WHERE b.account_id = ?1 AND b.local_publication_id IS NULL "
      "AND NOT EXISTS (SELECT 1 FROM reader_deleted_publication_history h WHERE h.account_id = ?1 "
      "AND h.cloud_publication_id = b.cloud_publication_id) "
      "AND NOT EXISTS (SELECT 1 FROM reader_cloud_publication_cache c WHERE c.account_id = ?1 "
      "AND c.cloud_publication_id = b.cloud_publication_id) "
      "AND NOT EXISTS (SELECT 1 FROM reader_transfer_task t WHERE t.account_id = ?1 "
      "AND t.cloud_publication_id = b.cloud_publication_id) "
      "AND NOT EXISTS (SELECT 1 FROM reader_cover_upload_task u WHERE u.account_id = ?1 "
      "AND u.cloud_publication_id = b.cloud_publication_id)",
      account_id);
  if (!removed) return removed.error();
  return {};
}

// The id is copied so that the lock is held only for the copy and not through the write
// transaction that uses the value.
std::optional<std::string> copy_open_publication(const AppState& state) {
  if (!state.current_reader_publication) return std::nullopt;
  auto current = state.current_reader_publication->lock();
  return *current;
}

// Fails only when the account cache has rows and none of them is this account marked active; an
// empty cache passes. The error is of the kind that counts as a change's fault, so this check must
// stay outside `isolated`, which would turn it into a conflict record.
LibraryResult<void> check_account_still_current(LibraryDatabase& db, std::string_view account_id) {
  auto switched = db.query_row(
      "SELECT EXISTS (SELECT 1 FROM reader_account_cache) AND NOT EXISTS (SELECT 1 FROM reader_account_cache "
      "WHERE account_id = ?1 AND is_active = 1)",
      [](const Row& r) { return r.integer(0) != 0; }, account_id);
  if (!switched) return switched.error();
  if (*switched) return LibraryError::other("ACCOUNT_SWITCHED");
  return {};
}

// A positive decimal id with at most one leading sign, as a signed 64-bit value.
std::optional<std::int64_t> positive_id_text(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    if (text.front() == '-') {
      // "-0…0" is the only negative form that is not below 1, and it is 0: refused either way.
      return std::nullopt;
    }
    // `std::from_chars` does not accept a leading plus, so "+7" has to lose it to be read as 7.
    text.remove_prefix(1);
  }
  // The digit check comes after one sign is removed, so "++7" and "+-7" are refused;
  // `std::from_chars` alone would take the "-7" of the latter.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "007" gives 7, "0" gives none, and 9223372036854775808, one above the 64-bit maximum, is
  // reported in `ec` and gives none.
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

std::optional<std::string> member_text(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

std::optional<std::int64_t> member_integer(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  // Only numbers held as signed 64-bit pass; 5.0 is held as a double and counts as missing.
  if (!v || !v->is_int64()) return std::nullopt;
  return v->get_int64();
}

}  // namespace

// Retrying the same change gives the same failure, so it must not hold up the changes behind it. Constraint failures
// are the schema refusing a value the server sent (a negative epoch, a colour outside the allowed set) or a row the
// change needs that is not there (a membership of a shelf this library does not have).
bool is_fault_of_remote_change(const LibraryError& error) {
  if (error.kind() == LibraryError::Kind::Other) return true;
  // This matches SQLite's own wording, as in "FOREIGN KEY constraint failed". Database errors
  // without that text, such as a locked file, are not the change's fault and fail the whole call.
  return error.kind() == LibraryError::Kind::Database &&
         error.detail().find("constraint failed") != std::string::npos;
}

std::optional<SetAsideChange> read_set_aside_change(const json::value& remote) {
  const auto* o = remote.if_object();
  if (!o) return std::nullopt;
  auto type = member_text(*o, "entityType");
  auto id = member_text(*o, "entityId");
  auto operation = member_text(*o, "operation");
  auto seq = member_integer(*o, "serverSeq");
  auto version = member_integer(*o, "entityVersion");
  const auto* snapshot = o->if_contains("snapshot");
  // `snapshot` is tested as a pointer, so a snapshot that is JSON null still counts as present.
  if (!type || !id || !operation || !seq || !version || !snapshot) return std::nullopt;
  return SetAsideChange{RemoteChange{*seq, *type, *id, *operation, *version, *snapshot},
                        member_text(*o, "error").value_or("")};
}

LibraryResult<bool> retry_set_aside_change(LibraryDatabase& db, std::string_view account_id,
                                           const RemoteChange& change) {
  if (auto opened = run(db, "SAVEPOINT set_aside_change"); !opened) return opened.error();
  // Calls `apply_one` directly and not through `isolated`, so a repeated failure writes no second
  // record. This function does not close the existing record either; that is left to the caller. A
  // change that only gets parked also returns true.
  LibraryResult<void> done = apply_one(db, account_id, change, std::nullopt);
  if (done) {
    if (auto released = run(db, "RELEASE set_aside_change"); !released) return released.error();
    return true;
  }
  if (auto undone = run(db, "ROLLBACK TO set_aside_change; RELEASE set_aside_change"); !undone)
    return undone.error();
  if (!is_fault_of_remote_change(done.error())) return done.error();
  return false;
}

LibraryResult<void> apply_remote_changes(LibraryDatabase& db, std::string_view account_id,
                                         const std::vector<RemoteChange>& changes,
                                         const std::optional<std::string>& open_publication) {
  std::vector<RemoteChange> ordered = changes;
  // Kind order puts a shelf before the memberships that refer to it, even if the server sent it
  // later: SHELF 9 is applied before RELATION 5.
  sort_remote_changes_by_kind(ordered);
  for (const RemoteChange& change : ordered) {
    auto done = isolated(db, account_id, change, [&] { return apply_one(db, account_id, change, open_publication); });
    if (!done) return done.error();
  }
  return remove_orphaned_unbound_bindings(db, account_id);
}

LibraryResult<void> apply_deferred_staged_changes(LibraryDatabase& db, std::string_view account_id,
                                                  std::string_view cloud_publication_id) {
  auto staged = list_staged_changes(db, account_id);
  if (!staged) return staged.error();
  std::vector<RemoteChange> kept;
  // The id is derived by the same function that decided the parking, so every change parked under
  // this publication is found again.
  for (auto& change : *staged)
    if (remote_change_cloud_publication_id(change) == std::optional<std::string>(cloud_publication_id))
      kept.push_back(std::move(change));
  std::stable_sort(kept.begin(), kept.end(), [](const RemoteChange& a, const RemoteChange& b) {
    return compare_sync_entity_kind(a.entity_type, b.entity_type);
  });
  for (const RemoteChange& change : kept) {
    // On a fault the staged row is not deleted, so it remains beside the conflict record and a
    // later call for this publication tries it again.
    auto done = isolated(db, account_id, change, [&]() -> LibraryResult<void> {
      if (auto applied = apply_parked_kind(db, account_id, change, true); !applied) return applied.error();
      if (auto recorded = record_entity_sync_metadata(db, account_id, change); !recorded) return recorded.error();
      return delete_staged_change(db, account_id, change);
    });
    if (!done) return done.error();
  }
  return {};
}

LibraryResult<void> apply_pulled_changes(const AppState& state, std::string_view account_id,
                                         const std::vector<RemoteChange>& changes, std::int64_t next_cursor) {
  const auto open_publication = copy_open_publication(state);
  auto db = open_connection(state);
  if (!db) return db.error();
  auto applied = with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    auto& c = tx.connection();
    if (auto current = check_account_still_current(c, account_id); !current) return current.error();
    if (auto done = apply_remote_changes(c, account_id, changes, open_publication); !done) return done.error();
    // The cursor moves in the same transaction as the page, so a failed page is pulled again from
    // the old position. Changes set aside count as landed. The account's cursor row must already
    // exist, as an UPDATE that matches nothing still succeeds.
    auto moved = c.execute("UPDATE reader_sync_cursor SET cursor = ?2 WHERE account_id = ?1", account_id, next_cursor);
    if (!moved) return moved.error();
    return {};
  });
  if (!applied) return applied.error();
  (void)remove_unreferenced_note_images(state);  // a left-over image file is harmless; the page has landed
  return {};
}

LibraryResult<std::optional<std::int64_t>> read_remote_attachment_blob_id(const json::value& snapshot) {
  const auto* object = snapshot.if_object();
  const auto* member = object ? object->if_contains("attachmentBlobId") : nullptr;
  if (!member || member->is_null()) return std::optional<std::int64_t>{};
  // Both 42 and "42" give 42. Zero, negative numbers, fractions and other types fall through to
  // the error and are not treated as "no attachment".
  if (member->is_int64() && member->get_int64() > 0) return std::optional<std::int64_t>{member->get_int64()};
  if (member->is_string())
    if (auto id = positive_id_text(member->get_string())) return std::optional<std::int64_t>{*id};
  return LibraryError::other(REMOTE_ATTACHMENT_ID_INVALID_TEXT);
}

}  // namespace brelm
