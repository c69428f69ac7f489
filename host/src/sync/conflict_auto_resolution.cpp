// The automatic conflict pass (see conflict_auto_resolution.hpp).
#include "sync/conflict_auto_resolution.hpp"

#include <boost/json.hpp>

#include "core/json/json_text.hpp"
#include "platform/clock.hpp"
#include "sync/conflict_lookups.hpp"
#include "sync/conflict_resolution.hpp"
#include "sync/entity_sync_metadata.hpp"
#include "sync/outbox_events.hpp"
#include "sync/outbox_rebasing.hpp"
#include "sync/publication_lookups.hpp"
#include "sync/remote_appliers.hpp"
#include "sync/remote_change_dispatch.hpp"
#include "sync/remote_snapshot.hpp"
#include "sync/sync_conflict_list.hpp"
#include "sync/sync_probes.hpp"

namespace brelm {

namespace json = boost::json;

namespace {

enum class Step { Settled, Waiting, Untouched };

template <class Work>
LibraryResult<Step> step_in_transaction(const AppState& state, Work&& work) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto tx = db->begin_immediate();
  if (!tx) return tx.error();
  LibraryResult<Step> step = work(tx->connection());
  if (!step) return step.error();
  if (*step == Step::Untouched) return step;
  if (auto committed = tx->commit(); !committed) return committed.error();
  return step;
}

LibraryResult<void> resolve_conflict_row(LibraryDatabase& db, std::string_view account_id,
                                         std::string_view conflict_id) {
  auto done = db.execute(
      "UPDATE reader_sync_conflict SET status = 'RESOLVED', resolved_at = ?3 WHERE account_id = ?1 AND "
      "conflict_id = ?2",
      account_id, conflict_id, now_rfc3339_utc());
  if (!done) return done.error();
  return {};
}

LibraryResult<void> point_at(LibraryDatabase& db, std::string_view account_id, std::string_view conflict_id,
                             std::string_view event_id) {
  auto done = db.execute(
      "UPDATE reader_sync_conflict SET resolution_event_id = ?3 WHERE account_id = ?1 AND conflict_id = ?2",
      account_id, conflict_id, event_id);
  if (!done) return done.error();
  return {};
}

// The local id of a shelf or membership conflict: bound local ids where bindings exist, the cloud ids otherwise.
LibraryResult<std::string> local_shelf_entity(LibraryDatabase& db, std::string_view account_id,
                                              const ReaderSyncConflictDto& c) {
  if (c.entity_type == "SHELF") {
    auto bound = find_bound_local_entity(db, account_id, "SHELF", c.entity_id);
    if (!bound) return bound.error();
    return bound->value_or(c.entity_id);
  }
  const auto colon = c.entity_id.find(':');
  if (colon == std::string::npos) return LibraryError::other(SYNC_RELATION_INVALID_TEXT);
  const std::string cloud_publication = c.entity_id.substr(0, colon);
  const std::string cloud_shelf = c.entity_id.substr(colon + 1);
  auto publication = find_bound_local_publication(db, account_id, cloud_publication);
  if (!publication) return publication.error();
  auto shelf = find_bound_local_entity(db, account_id, "SHELF", cloud_shelf);
  if (!shelf) return shelf.error();
  return publication->value_or(cloud_publication) + ":" + shelf->value_or(cloud_shelf);
}

LibraryResult<Step> shelf_rule(LibraryDatabase& db, std::string_view account_id, const ReaderSyncConflictDto& c) {
  if (auto active = is_account_active(db, account_id); !active) return active.error();
  if (auto fresh = is_conflict_superseded(db, account_id, c.conflict_id); !fresh) return fresh.error();
  const bool shelf = c.entity_type == "SHELF";
  const std::string type = shelf ? "shelf" : "publication_shelf";
  auto local_id = local_shelf_entity(db, account_id, c);
  if (!local_id) return local_id.error();
  auto pending = has_pending_event(db, account_id, type, *local_id);
  if (!pending) return pending.error();
  if (*pending) return Step::Waiting;
  auto remote = parse_json_strict(c.remote_json);
  if (!remote) return LibraryError::other(SYNC_CONFLICT_INVALID_TEXT);
  const std::int64_t remote_version = snapshot_integer(*remote, "version").value_or(1);
  auto meta = load_entity_sync_state(db, account_id, type, *local_id);
  if (!meta) return meta.error();
  const bool local_newer_by_version = *meta && remote_version < (*meta)->entity_version;
  if (local_newer_by_version && (*meta)->acknowledged) {
    if (auto closed = resolve_conflict_row(db, account_id, c.conflict_id); !closed) return closed.error();
    return Step::Settled;
  }
  auto latest = latest_outbox_occurred_at(db, account_id, type, *local_id);
  if (!latest) return latest.error();
  RemoteChange change{c.server_seq.value_or(0), c.entity_type, c.entity_id,
                      snapshot_flag(*remote, "tombstone") ? "DELETE" : "UPSERT", remote_version, *remote};
  auto equal = local_shelf_state_matches(db, *local_id, change);
  if (!equal) return equal.error();
  const auto remote_time = remote_occurred_at_millis(*remote);
  const bool local_wins = local_newer_by_version ||
                          (!*equal && remote_time && *remote_time > 0 && is_local_newer_than_remote(*latest, *remote));
  if (local_wins) {
    LibraryResult<bool> deleted = false;
    if (shelf) {
      deleted = is_shelf_deleted(db, *local_id);
    } else {
      const auto colon = local_id->find(':');
      if (colon == std::string::npos) return LibraryError::other(SYNC_RELATION_INVALID_TEXT);
      deleted = is_membership_deleted(db, local_id->substr(0, colon), local_id->substr(colon + 1));
    }
    if (!deleted) return deleted.error();
    auto event = enqueue_outbox_event(db, account_id, type, *local_id, *deleted ? "delete" : "upsert", std::nullopt);
    if (!event) return event.error();
    if (!*event) return Step::Untouched;
    auto dated = db.execute(
        "UPDATE reader_sync_outbox SET created_at = COALESCE(?2, created_at), base_version = ?3 "
        "WHERE event_id = ?1 AND prepared_mutation_json IS NULL",
        **event, *latest, remote_version);
    if (!dated) return dated.error();
    if (auto pointed = point_at(db, account_id, c.conflict_id, **event); !pointed) return pointed.error();
    return Step::Settled;
  }
  auto applied = shelf ? apply_remote_shelf(db, account_id, change) : apply_remote_relation(db, account_id, change);
  if (!applied) return applied.error();
  if (auto recorded = record_entity_sync_metadata(db, account_id, change); !recorded) return recorded.error();
  auto acked = db.execute(
      "UPDATE reader_account_entity_sync_metadata SET acknowledged_revision = local_revision, "
      "acknowledged_snapshot_json = ?4 WHERE account_id = ?1 AND entity_type = ?2 AND entity_id = ?3",
      account_id, type, *local_id, json::serialize(*remote));
  if (!acked) return acked.error();
  if (auto closed = resolve_conflict_row(db, account_id, c.conflict_id); !closed) return closed.error();
  return Step::Settled;
}

// Reading-time components only grow, and the server keeps the larger of two values of a component: a refused
// component has nothing for the user to choose. The conflict is closed; the component, still above what the
// server acknowledged, is captured and sent again by the next pass, and the server merges it.
LibraryResult<Step> activity_rule(LibraryDatabase& db, std::string_view account_id, const ReaderSyncConflictDto& c) {
  if (auto active = is_account_active(db, account_id); !active) return active.error();
  if (auto closed = resolve_conflict_row(db, account_id, c.conflict_id); !closed) return closed.error();
  return Step::Settled;
}

// Whether the row a set-aside change failed for lack of is there now. Only a change that the schema refused for a
// missing or refused row is worth another try; one whose content was unreadable fails the same way for ever.
LibraryResult<bool> set_aside_change_ready(LibraryDatabase& db, std::string_view account_id,
                                           const SetAsideChange& aside) {
  if (aside.error.find("constraint failed") == std::string::npos) return false;
  const RemoteChange& change = aside.change;
  if (change.entity_type != "RELATION") return true;
  std::optional<std::string> cloud_shelf = snapshot_text(change.snapshot, "shelfId");
  if (!cloud_shelf) {
    const auto colon = change.entity_id.find(':');
    if (colon == std::string::npos) return false;
    cloud_shelf = change.entity_id.substr(colon + 1);
  }
  auto bound = find_bound_local_entity(db, account_id, "SHELF", *cloud_shelf);
  if (!bound) return bound.error();
  return db.query_row("SELECT EXISTS (SELECT 1 FROM shelf WHERE id = ?1)",
                      [](const Row& r) { return r.integer(0) != 0; }, bound->value_or(*cloud_shelf));
}

// A pulled change that could not be applied is kept with its own wrapper, not a snapshot: it never goes through
// the per-kind rules (which would read the wrapper as the remote state, and a membership delete would come back
// as a revival). It is applied again, as it came, once what it lacked exists; until then it waits for the user.
LibraryResult<Step> set_aside_rule(LibraryDatabase& db, std::string_view account_id, const ReaderSyncConflictDto& c) {
  if (auto active = is_account_active(db, account_id); !active) return active.error();
  auto remote = parse_json_strict(c.remote_json);
  if (!remote) return Step::Untouched;
  auto aside = read_set_aside_change(*remote);
  if (!aside) return Step::Untouched;
  auto ready = set_aside_change_ready(db, account_id, *aside);
  if (!ready) return ready.error();
  if (!*ready) return Step::Untouched;
  auto applied = retry_set_aside_change(db, account_id, aside->change);
  if (!applied) return applied.error();
  if (!*applied) return Step::Untouched;
  // The applier may have recorded a conflict of its own under this row's id (same entity, same server sequence):
  // that one is a real conflict now and stays for the rules; only the untouched set-aside record is closed.
  auto closed = db.execute(
      "UPDATE reader_sync_conflict SET status = 'RESOLVED', resolved_at = ?3 WHERE account_id = ?1 AND "
      "conflict_id = ?2 AND remote_json = ?4",
      account_id, c.conflict_id, now_rfc3339_utc(), c.remote_json);
  if (!closed) return closed.error();
  if (*closed == 0) {
    auto retyped = db.execute(
        "UPDATE reader_sync_conflict SET conflict_kind = 'PUSH_CONFLICT' WHERE account_id = ?1 AND "
        "conflict_id = ?2 AND conflict_kind = ?3",
        account_id, c.conflict_id, REMOTE_CHANGE_INVALID_KIND);
    if (!retyped) return retyped.error();
  }
  return Step::Settled;
}

LibraryResult<Step> follow_up(LibraryDatabase& db, std::string_view account_id, const ReaderSyncConflictDto& c) {
  const std::string& event_id = *c.resolution_event_id;
  if (auto active = is_account_active(db, account_id); !active) return active.error();
  auto same = is_conflict_pending_with_event(db, account_id, c.conflict_id, event_id);
  if (!same) return same.error();
  if (!*same) return Step::Untouched;
  auto acknowledged = is_event_acknowledged_clean(db, account_id, event_id);
  if (!acknowledged) return acknowledged.error();
  if (*acknowledged) {
    if (auto closed = resolve_conflict_row(db, account_id, c.conflict_id); !closed) return closed.error();
    return Step::Settled;
  }
  if (c.entity_type != "PROGRESS" || c.resolution_status != "REJECTED" ||
      c.resolution_error_key != "PUBLICATION_NOT_FOUND")
    return Step::Untouched;
  auto is_recovery = is_recovery_event(db, account_id, event_id);
  if (!is_recovery) return is_recovery.error();
  if (*is_recovery) return Step::Untouched;  // a recovery that fails too is left for the user
  auto earlier = find_recovery_event(db, account_id, event_id);
  if (!earlier) return earlier.error();
  if (*earlier) {
    if (auto pointed = point_at(db, account_id, c.conflict_id, **earlier); !pointed) return pointed.error();
    return Step::Settled;
  }
  auto publication = progress_entity_of_event(db, account_id, event_id);
  if (!publication) return publication.error();
  if (!*publication) return Step::Untouched;
  auto snapshot = load_local_progress_snapshot(db, account_id, **publication, c.entity_id);
  if (!snapshot) return snapshot.error();
  if (!*snapshot) return Step::Untouched;
  auto waiting = latest_pending_progress_event(db, account_id, **publication);
  if (!waiting) return waiting.error();
  if (*waiting) {
    if (auto pointed = point_at(db, account_id, c.conflict_id, **waiting); !pointed) return pointed.error();
    return Step::Settled;
  }
  auto event = enqueue_outbox_event(db, account_id, "reading_progress", **publication, "upsert", **snapshot);
  if (!event) return event.error();
  if (!*event) return LibraryError::other(SYNC_RECOVERY_UNAVAILABLE_TEXT);
  auto recorded = db.execute(
      "INSERT INTO reader_sync_resolution_recovery (account_id, rejected_event_id, recovery_event_id, created_at) "
      "VALUES (?1, ?2, ?3, ?4)",
      account_id, event_id, **event, now_rfc3339_utc());
  if (!recorded) return recorded.error();
  if (auto pointed = point_at(db, account_id, c.conflict_id, **event); !pointed) return pointed.error();
  return Step::Settled;
}

LibraryResult<bool> close_stale(const AppState& state, std::string_view account_id, std::string_view conflict_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto closed = db->execute(
      "UPDATE reader_sync_conflict SET status = 'RESOLVED', resolved_at = ?3 WHERE account_id = ?1 AND "
      "conflict_id = ?2 AND resolution_event_id IS NULL",
      account_id, conflict_id, now_rfc3339_utc());
  if (!closed) return closed.error();
  return false;
}

// Whether the pass must stop at this error: the account changed, or the store itself failed (busy, full, gone),
// which the push would meet as well. Anything else is the conflict's own trouble, a refused value or a missing
// row included: it leaves the conflict pending for the user, and the pass, with its push, goes on.
bool ends_the_pass(const LibraryError& error) {
  if (error.kind() == LibraryError::Kind::Other)
    return error.detail() == ACCOUNT_SWITCHED_KEY || error.detail() == SYNC_RECOVERY_UNAVAILABLE_TEXT;
  return !is_fault_of_remote_change(error);
}

// True when the conflict counts as settled.
LibraryResult<bool> handle(const AppState& state, std::string_view account_id, const ReaderSyncConflictDto& c) {
  LibraryResult<bool> counted = false;
  auto counts = [](const LibraryResult<Step>& step) -> LibraryResult<bool> {
    if (!step) return step.error();
    return *step != Step::Untouched;
  };
  auto counts_void = [](const LibraryResult<void>& done) -> LibraryResult<bool> {
    if (!done) return done.error();
    return true;
  };
  const bool follow = c.resolution_event_id && !c.resolution_event_id->empty();
  if (c.conflict_kind == READING_HISTORY_RESET_HELD_KIND && !follow) {
    counted = counts(step_in_transaction(state, [&](LibraryDatabase& db) -> LibraryResult<Step> {
      if (auto active = is_account_active(db, account_id); !active) return active.error();
      auto settled = settle_held_reading_history_reset(db, account_id, c.conflict_id, c.entity_id, c.remote_json);
      if (!settled) return settled.error();
      return *settled ? Step::Settled : Step::Untouched;  // a reset still waiting has settled nothing
    }));
  } else if (c.conflict_kind == REMOTE_CHANGE_INVALID_KIND && !follow) {
    counted =
        counts(step_in_transaction(state, [&](LibraryDatabase& db) { return set_aside_rule(db, account_id, c); }));
  } else if (follow) {
    counted = counts(step_in_transaction(state, [&](LibraryDatabase& db) { return follow_up(db, account_id, c); }));
  } else if (c.entity_type == "PUBLICATION") {
    counted = counts_void(resolve_publication_conflict(state, account_id, c.conflict_id, "AUTO"));
  } else if (c.entity_type == "PROGRESS") {
    counted = counts_void(resolve_progress_conflict(state, account_id, c.conflict_id, "AUTO"));
  } else if (c.entity_type == "ANNOTATION") {
    counted = counts_void(resolve_annotation_conflict(state, account_id, c.conflict_id, "AUTO", std::nullopt));
  } else if (c.entity_type == "PREFERENCE") {
    counted = counts_void(resolve_preference_conflict(state, account_id, c.conflict_id));
  } else if (c.entity_type == "SHELF" || c.entity_type == "RELATION") {
    counted = counts(step_in_transaction(state, [&](LibraryDatabase& db) { return shelf_rule(db, account_id, c); }));
  } else if (c.entity_type == "ACTIVITY_COMPONENT") {
    counted = counts(step_in_transaction(state, [&](LibraryDatabase& db) { return activity_rule(db, account_id, c); }));
  } else {
    return false;  // no rule: left for the user
  }
  if (counted) return counted;
  const LibraryError& error = counted.error();
  if (!follow && library_error_message(error).find(SYNC_CONFLICT_STALE_TEXT) != std::string::npos)
    return close_stale(state, account_id, c.conflict_id);
  if (ends_the_pass(error)) return error;
  return false;
}

}  // namespace

LibraryResult<std::uint32_t> auto_resolve_sync_conflicts(const AppState& state, std::string_view account_id) {
  std::vector<ReaderSyncConflictDto> conflicts;
  {
    auto db = open_connection(state);
    if (!db) return db.error();
    auto listed = load_sync_conflicts(*db, account_id);
    if (!listed) return listed.error();
    conflicts = std::move(*listed);
  }
  std::uint32_t settled = 0;
  for (const auto& conflict : conflicts) {
    auto counted = handle(state, account_id, conflict);
    if (!counted) return counted.error();
    if (*counted) ++settled;
  }
  return settled;
}

}  // namespace brelm
