// Progress and annotation conflict resolution (see conflict_resolution.hpp).
#include "sync/conflict_resolution.hpp"

#include <boost/json.hpp>

#include "core/json/json_text.hpp"
#include "db/note_images.hpp"
#include "platform/clock.hpp"
#include "sync/conflict_lookups.hpp"
#include "sync/entity_sync_metadata.hpp"
#include "sync/outbox_events.hpp"
#include "sync/publication_lookups.hpp"
#include "sync/remote_appliers.hpp"
#include "sync/remote_snapshot.hpp"
#include "sync/sync_locator.hpp"
#include "sync/sync_probes.hpp"

namespace brelm {

namespace json = boost::json;

namespace {

LibraryError refusal(const char* text) { return LibraryError::other(text); }

// Reads the flag and version out of the snapshot before the snapshot is moved into the change. A
// snapshot without a version counts as version 1, a conflict without a server sequence as 0, and a
// set tombstone turns the change into a "DELETE".
RemoteChange change_of(std::string_view kind, const PendingConflict& conflict, json::value snapshot) {
  RemoteChange change;
  change.entity_type = std::string(kind);
  change.entity_id = conflict.entity_id;
  change.operation = snapshot_flag(snapshot, "tombstone") ? "DELETE" : "UPSERT";
  change.entity_version = snapshot_integer(snapshot, "version").value_or(1);
  change.server_seq = conflict.server_seq.value_or(0);
  change.snapshot = std::move(snapshot);
  return change;
}

// Counts code points by skipping UTF-8 continuation bytes, those of the form 10xxxxxx. "进" takes
// three bytes and adds 1, so a length limit treats Chinese and Latin text alike.
std::size_t scalar_count(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// A resolution that ends without a change rolls its transaction back: nothing it recorded on the way stays.
struct Outcome {
  bool changed = true;
};

// `work` gets the transaction's connection and must run its statements there, so that they commit
// or roll back as one. An error from `work` is passed on; `changed == false` gives the caller
// success with nothing written.
template <class Work>
LibraryResult<void> in_transaction(const AppState& state, Work&& work) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto tx = db->begin_immediate();
  if (!tx) return tx.error();
  LibraryResult<Outcome> outcome = work(tx->connection());
  if (!outcome) return outcome.error();  // the transaction rolls back as it goes out of scope
  if (!outcome->changed) return {};
  return tx->commit();
}

// Marks the entity as level with the server: its current local revision becomes the acknowledged
// one and `snapshot` the acknowledged copy, which `position_on_server` later compares against. An
// entity without a metadata row matches nothing, and that is not an error.
LibraryResult<void> acknowledge(LibraryDatabase& db, std::string_view account_id, std::string_view type,
                                std::string_view local_id, const json::value& snapshot) {
  auto done = db.execute(
      "UPDATE reader_account_entity_sync_metadata SET acknowledged_revision = local_revision, "
      "acknowledged_snapshot_json = ?4 WHERE account_id = ?1 AND entity_type = ?2 AND entity_id = ?3",
      account_id, type, local_id, json::serialize(snapshot));
  if (!done) return done.error();
  return {};
}

// Matches by entity and not by conflict id, so settling one candidate also closes the others
// recorded for the same entity. `entity_id` is the id stored in the conflict row, not the local
// one.
LibraryResult<void> close_entity_conflicts(LibraryDatabase& db, std::string_view account_id, std::string_view kind,
                                           std::string_view entity_id) {
  auto done = db.execute(
      "UPDATE reader_sync_conflict SET status = 'RESOLVED', resolved_at = ?4 WHERE account_id = ?1 AND "
      "entity_type = ?2 AND entity_id = ?3",
      account_id, kind, entity_id, now_rfc3339_utc());
  if (!done) return done.error();
  return {};
}

// Ties the entity's pending conflicts to the outbox event that carries the local choice. Their
// status stays "PENDING" here; rows already resolved keep the event they had.
LibraryResult<void> point_conflicts_at(LibraryDatabase& db, std::string_view account_id, std::string_view kind,
                                       std::string_view entity_id, const std::optional<std::string>& event_id) {
  auto done = db.execute(
      "UPDATE reader_sync_conflict SET resolution_event_id = ?4 WHERE account_id = ?1 AND entity_type = ?2 AND "
      "entity_id = ?3 AND status = 'PENDING'",
      account_id, kind, entity_id, event_id.value_or(""));
  if (!done) return done.error();
  return {};
}

std::optional<std::string> open_reader_publication(const AppState& state) {
  if (!state.current_reader_publication) return std::nullopt;
  return *state.current_reader_publication->lock();
}

// ---- progress ----

LibraryResult<std::optional<std::string>> progress_publication(LibraryDatabase& db, std::string_view account_id,
                                                               std::string_view cloud_id) {
  auto bound = find_bound_local_publication(db, account_id, cloud_id);
  if (!bound) return bound.error();
  if (*bound) return bound;
  return find_history_publication_for_cloud(db, account_id, cloud_id);
}

// Whether the server already holds the position kept here: it acknowledged the latest local change of it (a save
// pushed after the refused one carried it), and its acknowledged copy names the same place with the same
// progression. Sending it again would be a second mutation of one change, under a new event id.
LibraryResult<bool> position_on_server(LibraryDatabase& db, std::string_view account_id,
                                       const std::string& publication_id) {
  struct Acknowledged {
    bool current = false;
    std::optional<std::string> snapshot;
    double progression = 0;
    std::string locator;
  };
  // The join needs a live `reading_progress` row, so a publication known just from history yields
  // no row and counts as not on the server.
  auto acknowledged = db.query_optional(
      "SELECT m.acknowledged_revision >= m.local_revision, m.acknowledged_snapshot_json, p.progression, "
      "p.locator_json "
      "FROM reader_account_entity_sync_metadata m JOIN reading_progress p ON p.publication_id = m.entity_id "
      "WHERE m.account_id = ?1 AND m.entity_type = 'reading_progress' AND m.entity_id = ?2",
      [](const Row& r) {
        return Acknowledged{r.integer(0) != 0, r.optional_text(1), r.real(2), r.text(3)};
      },
      account_id, publication_id);
  if (!acknowledged) return acknowledged.error();
  // A local change made after the last acknowledgement rules the shortcut out: with acknowledged
  // revision 4 and local revision 5 the first column is 0 and the answer is false.
  if (!*acknowledged || !(*acknowledged)->current || !(*acknowledged)->snapshot) return false;
  // A copy that does not parse, is not an object or has no "locator" is no proof that the server
  // holds the position. The answer is then false, not an error, and the position gets sent.
  auto snapshot = parse_json_strict(*(*acknowledged)->snapshot);
  const auto* object = snapshot ? snapshot->if_object() : nullptr;
  const auto* locator = object ? object->if_contains("locator") : nullptr;
  if (!locator) return false;
  const auto* number = object->if_contains("progression");
  const double remote_progression = number && number->is_number() ? number->to_number<double>() : 0.0;
  // Both locators go through the same normalization before they are compared, so two spellings of
  // one place can still match.
  auto remote = normalize_locator_for_sync(db, account_id, publication_id, std::nullopt, to_json_text(*locator),
                                           remote_progression);
  auto local = normalize_locator_for_sync(db, account_id, publication_id, std::nullopt, (*acknowledged)->locator,
                                          (*acknowledged)->progression);
  // A place that cannot take its sync form is sent as before; a failing store still fails.
  for (const auto* normalized : {&remote, &local})
    if (!*normalized && normalized->error().kind() != LibraryError::Kind::Other) return normalized->error();
  if (!remote || !local) return false;
  // The 0.0 used above for a missing "progression" must not pass for a real one: a local position
  // at 0.0 would otherwise equal a copy that has no number at all.
  const bool has_number = number && number->is_number();
  return remote->value == local->value && has_number && remote_progression == (*acknowledged)->progression;
}

// Keeps the local position. Conflict rows are addressed by "PROGRESS" and the cloud id, metadata
// and outbox by "reading_progress" and the local publication id; mixing the two pairs would match
// no rows.
LibraryResult<Outcome> progress_local(LibraryDatabase& db, std::string_view account_id, const PendingConflict& conflict,
                                      const RemoteChange& change, const std::string& publication_id, bool on_server) {
  auto locator = load_local_progress_locator(db, publication_id, account_id);
  if (!locator) return locator.error();
  if (!*locator) return LibraryError::database("no local reading position to keep");
  if (on_server) {
    if (auto closed = close_entity_conflicts(db, account_id, "PROGRESS", conflict.entity_id); !closed)
      return closed.error();
    return Outcome{};
  }
  // MAX keeps both values from moving backwards: with a stored version of 7 and a change at
  // version 5 the row stays at 7, while a change at version 9 raises it to 9.
  auto raised = db.execute(
      "UPDATE reader_account_entity_sync_metadata SET entity_version = MAX(entity_version, ?3), "
      "base_server_seq = MAX(base_server_seq, ?4) WHERE account_id = ?1 AND entity_type = 'reading_progress' AND "
      "entity_id = ?2",
      account_id, publication_id, change.entity_version, change.server_seq);
  if (!raised) return raised.error();
  // The event carries the locator read at the top of this method, which may come from the history
  // row when the publication has no live position.
  auto event = enqueue_outbox_event(db, account_id, "reading_progress", publication_id, "upsert", *locator);
  if (!event) return event.error();
  if (auto pointed = point_conflicts_at(db, account_id, "PROGRESS", conflict.entity_id, *event); !pointed)
    return pointed.error();
  return Outcome{};
}

// Settles one progress conflict in the caller's transaction. "AUTO" is turned into "LOCAL" or
// "REMOTE" on the way, so the branches after that choice see just those two words. Each refusal or
// unchanged outcome also undoes the metadata recorded before it.
LibraryResult<Outcome> progress_in(LibraryDatabase& db, const AppState& state, std::string_view account_id,
                                   std::string_view conflict_id, std::string resolution) {
  if (auto fresh = is_conflict_superseded(db, account_id, conflict_id); !fresh) return fresh.error();
  auto conflict = load_pending_conflict(db, conflict_id, account_id);
  if (!conflict) return conflict.error();
  if (!*conflict) return refusal(PROGRESS_CONFLICT_MISSING_TEXT);
  if ((*conflict)->entity_type != "PROGRESS") return refusal(PROGRESS_CONFLICT_WRONG_KIND_TEXT);
  auto remote = parse_json_strict((*conflict)->remote_json);
  if (!remote) return refusal(REMOTE_PROGRESS_CORRUPT_TEXT);
  const RemoteChange change = change_of("PROGRESS", **conflict, std::move(*remote));
  auto publication = progress_publication(db, account_id, change.entity_id);
  if (!publication) return publication.error();
  // Read before the remote change is recorded, which takes the acknowledged copy's place.
  LibraryResult<bool> on_server = false;
  if (*publication) on_server = position_on_server(db, account_id, **publication);
  if (!on_server) return on_server.error();
  if (auto recorded = record_entity_sync_metadata(db, account_id, change); !recorded) return recorded.error();

  // With no local publication there is no local side to weigh, so an explicit choice is refused
  // and "AUTO" applies the remote position. This branch closes the one conflict by its id, not the
  // whole entity.
  if (!*publication) {
    if (resolution != "AUTO") return refusal(LOCAL_PUBLICATION_MISSING_TEXT);
    if (auto active = is_account_active(db, account_id); !active) return active.error();
    if (auto applied = apply_remote_progress(db, account_id, change, std::nullopt, true); !applied)
      return applied.error();
    auto closed = db.execute(
        "UPDATE reader_sync_conflict SET status = 'RESOLVED', resolved_at = ?2 WHERE conflict_id = ?1", conflict_id,
        now_rfc3339_utc());
    if (!closed) return closed.error();
    return Outcome{};
  }
  auto pending = has_pending_event(db, account_id, "reading_progress", **publication);
  if (!pending) return pending.error();
  // An unsent local change may still alter what the server holds. "AUTO" leaves the conflict
  // pending and reports success, while an explicit choice is refused so that the user learns why
  // nothing happened.
  if (*pending) {
    if (resolution == "AUTO") return Outcome{false};
    return refusal(SYNC_PENDING_BEFORE_RESOLUTION_TEXT);
  }
  if (resolution == "AUTO") {
    // The automatic pass may run after the user has changed accounts, so the account is checked
    // again inside the transaction before a side is chosen.
    if (auto active = is_account_active(db, account_id); !active) return active.error();
    auto time = load_local_progress_time(db, **publication, account_id);
    if (!time) return time.error();
    resolution = is_local_newer_than_remote(*time, change.snapshot) ? "LOCAL" : "REMOTE";
  }
  if (resolution == "LOCAL") return progress_local(db, account_id, **conflict, change, **publication, *on_server);

  // The reader shows this book: moving its position under the reader would lose the place; wait for it to close.
  if (open_reader_publication(state) == **publication) return Outcome{false};
  if (auto applied = apply_remote_progress(db, account_id, change, std::nullopt, true); !applied)
    return applied.error();
  // Runs after the apply, so the revision it acknowledges is the one the applied position leaves
  // behind.
  if (auto acked = acknowledge(db, account_id, "reading_progress", **publication, change.snapshot); !acked)
    return acked.error();
  if (auto closed = close_entity_conflicts(db, account_id, "PROGRESS", change.entity_id); !closed)
    return closed.error();
  return Outcome{};
}

// ---- annotations ----

LibraryResult<Outcome> annotation_in(LibraryDatabase& db, std::string_view account_id, std::string_view conflict_id,
                                     std::string resolution, const std::optional<std::string>& merged_text) {
  if (auto fresh = is_conflict_superseded(db, account_id, conflict_id); !fresh) return fresh.error();
  auto conflict = load_pending_conflict(db, conflict_id, account_id);
  if (!conflict) return conflict.error();
  if (!*conflict) return refusal(ANNOTATION_CONFLICT_MISSING_TEXT);
  if ((*conflict)->entity_type != "ANNOTATION") return refusal(ANNOTATION_CONFLICT_WRONG_KIND_TEXT);
  // A reference into `conflict`, which therefore has to stay alive and unmoved until the end of
  // the method.
  const std::string& cloud_id = (*conflict)->entity_id;
  auto bound = find_bound_local_entity(db, account_id, "ANNOTATION", cloud_id);
  if (!bound) return bound.error();
  // An annotation without a binding is looked up locally under its cloud id.
  const std::string note_id = bound->value_or(cloud_id);

  // Checked before a merge writes to the note, so a change still waiting in the outbox is not
  // overtaken by a second one.
  auto pending = has_pending_event(db, account_id, "annotation", note_id);
  if (!pending) return pending.error();
  if (*pending) {
    if (resolution == "AUTO") return Outcome{false};
    return refusal(SYNC_PENDING_BEFORE_RESOLUTION_TEXT);
  }
  auto remote = parse_json_strict((*conflict)->remote_json);
  if (!remote) return refusal(REMOTE_ANNOTATION_CORRUPT_TEXT);
  const RemoteChange change = change_of("ANNOTATION", **conflict, std::move(*remote));
  if (auto recorded = record_entity_sync_metadata(db, account_id, change); !recorded) return recorded.error();

  if (resolution == "AUTO") {
    if (auto active = is_account_active(db, account_id); !active) return active.error();
    auto time = load_note_updated_at(db, note_id);
    if (!time) return time.error();
    // "AUTO" ends as "LOCAL" or "REMOTE" and does not merge, since combining two texts needs the
    // user's own wording.
    resolution = is_local_newer_than_remote(*time, change.snapshot) ? "LOCAL" : "REMOTE";
  }
  if (resolution == "REMOTE") {
    if (auto applied = apply_remote_annotation(db, account_id, change, true); !applied) return applied.error();
    if (auto acked = acknowledge(db, account_id, "annotation", note_id, change.snapshot); !acked)
      return acked.error();
    if (auto closed = close_entity_conflicts(db, account_id, "ANNOTATION", cloud_id); !closed) return closed.error();
    return Outcome{};
  }
  if (resolution == "MERGE") {
    // The merged text counts as a fresh local edit: `sync_version` goes up by one, say from 3 to
    // 4, and `updated_at` becomes the present time.
    auto merged = db.execute(
        "UPDATE reader_note SET note_text = ?2, sync_version = sync_version + 1, updated_at = ?3 WHERE id = ?1 AND "
        "is_deleted = 0",
        note_id, merged_text.value_or(""), now_rfc3339_utc());
    if (!merged) return merged.error();
    // No row updated means the note is absent or deleted. A merge does not bring a deleted note
    // back.
    if (*merged == 0) return refusal(LOCAL_ANNOTATION_MISSING_TEXT);
  }
  // Keeping the local side can also mean keeping a deletion: a note marked deleted is sent as
  // "delete", any other as "upsert". An absent row is an error, as there is nothing to send.
  auto deleted = is_note_deleted(db, note_id);
  if (!deleted) return deleted.error();
  if (!*deleted) return LibraryError::database("no local note to keep");
  auto event = enqueue_outbox_event(db, account_id, "annotation", note_id, **deleted ? "delete" : "upsert",
                                    std::nullopt);
  if (!event) return event.error();
  if (auto pointed = point_conflicts_at(db, account_id, "ANNOTATION", cloud_id, *event); !pointed)
    return pointed.error();
  return Outcome{};
}

}  // namespace

// EXISTS yields one row even when the account is unknown, so an unknown and an inactive account
// both end in the same refusal.
LibraryResult<void> is_account_active(LibraryDatabase& db, std::string_view account_id) {
  auto active = db.query_row(
      "SELECT EXISTS(SELECT 1 FROM reader_account_cache WHERE account_id = ?1 AND is_active = 1)",
      [](const Row& r) { return r.integer(0) != 0; }, account_id);
  if (!active) return active.error();
  if (!*active) return refusal(ACCOUNT_SWITCHED_KEY);
  return {};
}

// The word is compared exactly, case included, before a connection is opened. `progress_in` gets
// its own copy because it overwrites "AUTO" with the side it picks.
LibraryResult<void> resolve_progress_conflict(const AppState& state, std::string_view account_id,
                                              std::string_view conflict_id, std::string_view resolution) {
  if (resolution != "LOCAL" && resolution != "REMOTE" && resolution != "AUTO")
    return refusal(PROGRESS_RESOLUTION_INVALID_TEXT);
  return in_transaction(state, [&](LibraryDatabase& db) {
    return progress_in(db, state, account_id, conflict_id, std::string(resolution));
  });
}

LibraryResult<void> resolve_annotation_conflict(const AppState& state, std::string_view account_id,
                                                std::string_view conflict_id, std::string_view resolution,
                                                const std::optional<std::string>& merged_text) {
  if (resolution != "LOCAL" && resolution != "REMOTE" && resolution != "MERGE" && resolution != "AUTO")
    return refusal(ANNOTATION_RESOLUTION_INVALID_TEXT);
  // Exactly 20,000 characters pass and 20,001 are refused. The check applies to any text handed
  // in, whichever resolution came with it.
  if (merged_text && scalar_count(*merged_text) > MERGED_NOTE_MAX_CHARACTERS) return refusal(MERGED_NOTE_TOO_LONG_TEXT);
  auto done = in_transaction(state, [&](LibraryDatabase& db) {
    return annotation_in(db, account_id, conflict_id, std::string(resolution), merged_text);
  });
  // The cleanup comes after the transaction has ended, so a failed resolution removes no images
  // and a failed cleanup cannot undo a resolution.
  if (!done) return done.error();
  (void)remove_unreferenced_note_images(state);  // a left-over image file is harmless
  return {};
}

}  // namespace brelm
