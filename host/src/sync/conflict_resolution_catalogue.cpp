// Publication and preference conflict resolution (see conflict_resolution.hpp).
#include <boost/json.hpp>

#include "core/json/json_text.hpp"
#include "core/record_bounds.hpp"
#include "platform/clock.hpp"
#include "sync/conflict_lookups.hpp"
#include "sync/conflict_resolution.hpp"
#include "sync/entity_bindings.hpp"
#include "sync/outbox_events.hpp"
#include "sync/outbox_rebasing.hpp"
#include "sync/publication_records.hpp"
#include "sync/remote_appliers.hpp"
#include "sync/remote_snapshot.hpp"
#include "sync/sync_json.hpp"
#include "sync/sync_probes.hpp"

namespace brelm {

namespace json = boost::json;

namespace {

// Settles one recorded sync conflict, of a publication or of the reader preferences, in a
// transaction of its own. Both public functions hand a callback to catalogue_in_transaction, and
// the bool it returns decides between commit and rollback. publication_in loads the conflict,
// compares the local record with the stored remote document and, if no check ends it early, goes
// on to keep_local_publication, which queues an upload, or take_remote_publication, which
// overwrites the row and closes the conflict. preference_in has no side to choose: it rebuilds the
// remote change from the conflict and passes it to apply_remote_preference.
constexpr const char* PREFERENCE_ENTITY_ID = "00000000-0000-4000-8000-000000000001";

LibraryError catalogue_refusal(const char* text) { return LibraryError::other(text); }

// Commits only when `work` says it changed something; any other end rolls back.
template <class Work>
LibraryResult<void> catalogue_in_transaction(const AppState& state, Work&& work) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto tx = db->begin_immediate();
  if (!tx) return tx.error();
  LibraryResult<bool> changed = work(tx->connection());
  if (!changed) return changed.error();
  // False still reaches the caller as success. The transaction ends uncommitted, so a conflict
  // that cannot be settled now stays as it was.
  if (!*changed) return {};
  return tx->commit();
}

const json::value* member(const json::value& v, std::string_view key) {
  const auto* o = v.if_object();
  return o ? o->if_contains(key) : nullptr;
}

// A missing hash counts as JSON null, so two sides without a hash match, and so do a missing one
// and an explicit null. A remote tombstone never matches, whatever its hash.
bool same_identity(const json::value& local, const json::value& remote) {
  const auto* a = member(local, "contentHash");
  const auto* b = member(remote, "contentHash");
  const json::value null;
  return (a ? *a : null) == (b ? *b : null) && !snapshot_flag(remote, "tombstone");
}

// A missing member, a non-string and an empty string all give nullopt, which lets
// take_remote_publication treat them alike as "no value".
std::optional<std::string> non_empty_text(const json::value& v, std::string_view key) {
  const auto* m = member(v, key);
  if (!m || !m->is_string() || m->get_string().empty()) return std::nullopt;
  return std::string(m->get_string());
}

// Queues the local snapshot as a new upsert and links the conflict row to that event. It returns
// true even when no event came out of the enqueueing, so the link is committed in either case.
LibraryResult<bool> keep_local_publication(LibraryDatabase& db, std::string_view account_id,
                                           std::string_view conflict_id, const LocalPublicationRecord& local,
                                           bool automatic, const std::optional<std::string>& latest,
                                           std::int64_t remote_version) {
  auto event = enqueue_outbox_event(db, account_id, "publication", local.id, "upsert",
                                    sorted_json_text(local.snapshot));
  if (!event) return event.error();
  // An automatic decision must not make an old edit look new: the event takes the time of the
  // latest local change when there is one, and builds on the remote version just compared. An
  // event whose mutation is already prepared is left untouched. A manual choice keeps the time and
  // base version that the enqueueing gave it.
  if (automatic && *event) {
    auto dated = db.execute(
        "UPDATE reader_sync_outbox SET created_at = COALESCE(?2, created_at), base_version = ?3 "
        "WHERE event_id = ?1 AND prepared_mutation_json IS NULL",
        **event, latest, remote_version);
    if (!dated) return dated.error();
  }
  // Only the link to the event is written here; the status of the conflict row does not change.
  auto pointed = db.execute(
      "UPDATE reader_sync_conflict SET resolution_event_id = ?3 WHERE account_id = ?1 AND conflict_id = ?2",
      account_id, conflict_id, event->value_or(""));
  if (!pointed) return pointed.error();
  return true;
}

LibraryResult<bool> take_remote_publication(LibraryDatabase& db, std::string_view account_id,
                                            const std::string& publication_id, const json::value& remote) {
  const std::string now = now_rfc3339_utc();
  // The title survives when the remote document has none, while author, user title and user author
  // are cleared in that case. With a remote that holds only a title "B", the row ends up with
  // title "B" and three NULLs.
  auto updated = db.execute(
      "UPDATE publication SET title = COALESCE(?2, title), author = ?3, user_title = ?4, user_author = ?5, "
      "reset_reading_history = 0, updated_at = ?6 WHERE id = ?1",
      publication_id, bounded_optional(non_empty_text(remote, "title"), TITLE_CHARACTERS),
      bounded_optional(non_empty_text(remote, "author"), AUTHOR_CHARACTERS),
      bounded_optional(non_empty_text(remote, "userTitle"), TITLE_CHARACTERS),
      bounded_optional(non_empty_text(remote, "userAuthor"), AUTHOR_CHARACTERS), now);
  if (!updated) return updated.error();
  // Setting the acknowledged revision to the local one marks the publication as having no unsent
  // local change, with the remote document as the agreed state.
  auto acked = db.execute(
      "UPDATE reader_account_entity_sync_metadata SET acknowledged_revision = local_revision, "
      "acknowledged_snapshot_json = ?3 WHERE account_id = ?1 AND entity_type = 'publication' AND entity_id = ?2",
      account_id, publication_id, json::serialize(remote));
  if (!acked) return acked.error();
  // Matches by publication and not by conflict id, so other pending push conflicts of the same
  // publication are closed together with this one.
  auto closed = db.execute(
      "UPDATE reader_sync_conflict SET status = 'RESOLVED', resolved_at = ?3 WHERE account_id = ?1 AND "
      "entity_type = 'PUBLICATION' AND entity_id = ?2 AND conflict_kind = 'PUSH_CONFLICT' AND status = 'PENDING'",
      account_id, publication_id, now);
  if (!closed) return closed.error();
  return true;
}

// Returns true when something was written and false when there is nothing to do or an automatic
// run has to leave the conflict alone. Several checks are refusals for a manual choice but a quiet
// false for AUTO.
LibraryResult<bool> publication_in(LibraryDatabase& db, std::string_view account_id, std::string_view conflict_id,
                                   std::string resolution) {
  // Taken before `resolution` is overwritten with the side chosen below, because
  // keep_local_publication still needs to know that the choice was automatic.
  const bool automatic = resolution == "AUTO";
  if (auto active = is_account_active(db, account_id); !active) return active.error();
  if (auto fresh = is_conflict_superseded(db, account_id, conflict_id); !fresh) return fresh.error();
  auto conflict = load_pending_publication_conflict(db, account_id, conflict_id);
  if (!conflict) return conflict.error();
  if (!*conflict) return false;
  auto remote = parse_json_strict((*conflict)->remote_json);
  if (!remote) return catalogue_refusal(SYNC_CONFLICT_INVALID_TEXT);
  const std::string& publication_id = (*conflict)->entity_id;
  // A queued event of this publication has to go up first; resolving now would put a second
  // decision on top of a change that is still waiting.
  auto pending = has_pending_event(db, account_id, "publication", publication_id);
  if (!pending) return pending.error();
  if (*pending) {
    if (automatic) return false;
    return catalogue_refusal(SYNC_PENDING_BEFORE_RESOLUTION_TEXT);
  }
  auto locals = load_local_publication(db);
  if (!locals) return locals.error();
  // Points into `locals`, which therefore has to outlive the use of `local` further down.
  const LocalPublicationRecord* local = nullptr;
  for (const auto& l : *locals)
    if (l.id == publication_id) local = &l;
  if (!local) return false;
  auto cloud_id = find_cloud_publication_id(db, account_id, publication_id);
  if (!cloud_id) return cloud_id.error();
  if (!*cloud_id) return false;
  // Past this point both sides are known to carry the same content hash, so only their metadata
  // can differ.
  if (!same_identity(local->snapshot, *remote)) {
    if (automatic) return false;
    return catalogue_refusal(SYNC_CONFLICT_IDENTITY_CHANGED_TEXT);
  }
  auto local_version = load_publication_entity_version(db, account_id, publication_id);
  if (!local_version) return local_version.error();
  if (!*local_version) return LibraryError::database("no sync metadata of the publication");
  // A remote document without a version counts as having the local one and so is not older. With
  // local version 7, a remote version 5 is older, while 7, 8 or a missing version is not.
  const std::int64_t remote_version = snapshot_integer(*remote, "version").value_or(**local_version);
  const bool remote_older = remote_version < **local_version;
  if (remote_older) {
    if (!automatic) return catalogue_refusal(SYNC_CONFLICT_STALE_TEXT);
    auto acknowledged = is_publication_acknowledged(db, account_id, publication_id);
    if (!acknowledged) return acknowledged.error();
    // The server has already acknowledged the local state, so the older remote document is out of
    // date: the conflict is closed and neither side is written. An unknown answer counts as not
    // acknowledged and goes on to the choice below, where an older remote means LOCAL.
    if (acknowledged->value_or(false)) {
      auto closed = db.execute(
          "UPDATE reader_sync_conflict SET status = 'RESOLVED', resolved_at = ?3 WHERE account_id = ?1 AND "
          "conflict_id = ?2",
          account_id, conflict_id, now_rfc3339_utc());
      if (!closed) return closed.error();
      return true;
    }
  }
  // Serves twice: for the comparison of ages below and as the date of the event that an automatic
  // LOCAL queues.
  auto latest = latest_outbox_occurred_at(db, account_id, "publication", publication_id);
  if (!latest) return latest.error();
  // The order of the cases matters. An older remote loses outright, and equal snapshots take
  // REMOTE, which closes the conflict without an upload. Only then do times count, and LOCAL needs
  // a positive remote time that the local change beats. A remote without a usable time therefore
  // wins.
  if (automatic) {
    const auto remote_time = remote_occurred_at_millis(*remote);
    if (remote_older)
      resolution = "LOCAL";
    else if (publication_snapshots_match(local->snapshot, *remote))
      resolution = "REMOTE";
    else if (remote_time && *remote_time > 0 && is_local_newer_than_remote(*latest, *remote))
      resolution = "LOCAL";
    else
      resolution = "REMOTE";
  }
  if (resolution == "LOCAL")
    return keep_local_publication(db, account_id, conflict_id, *local, automatic, *latest, remote_version);
  return take_remote_publication(db, account_id, publication_id, *remote);
}

// Unlike a publication conflict, a preference conflict that is no longer pending is an error here
// and not a quiet success.
LibraryResult<bool> preference_in(LibraryDatabase& db, std::string_view account_id, std::string_view conflict_id) {
  if (auto active = is_account_active(db, account_id); !active) return active.error();
  auto conflict = load_pending_preference_conflict(db, account_id, conflict_id);
  if (!conflict) return conflict.error();
  if (!*conflict) return LibraryError::database("no pending preference conflict " + std::string(conflict_id));
  auto document = parse_json_strict((*conflict)->remote_json);
  if (!document) return catalogue_refusal(SYNC_CONFLICT_INVALID_TEXT);
  RemoteChange change;
  change.entity_type = "PREFERENCE";
  // The preference document has no id of its own in the conflict, so the change gets the fixed
  // one.
  change.entity_id = PREFERENCE_ENTITY_ID;
  change.operation = "UPSERT";
  change.entity_version = snapshot_integer(*document, "readerVersion").value_or(0);
  change.server_seq = (*conflict)->server_seq.value_or(0);
  // The move empties `document`, so the version has to be read from it before this line.
  change.snapshot = std::move(*document);
  if (auto merged = apply_remote_preference(db, account_id, change); !merged) return merged.error();
  return true;
}

}  // namespace

LibraryResult<void> resolve_publication_conflict(const AppState& state, std::string_view account_id,
                                                 std::string_view conflict_id, std::string_view resolution) {
  // Checked before a connection is opened, so an unknown word costs no transaction.
  if (resolution != "LOCAL" && resolution != "REMOTE" && resolution != "AUTO")
    return catalogue_refusal(SYNC_CONFLICT_UNSUPPORTED_TEXT);
  // publication_in gets its own copy of the word because it replaces AUTO with the side it picks.
  return catalogue_in_transaction(
      state, [&](LibraryDatabase& db) { return publication_in(db, account_id, conflict_id, std::string(resolution)); });
}

LibraryResult<void> resolve_preference_conflict(const AppState& state, std::string_view account_id,
                                                std::string_view conflict_id) {
  return catalogue_in_transaction(state,
                                  [&](LibraryDatabase& db) { return preference_in(db, account_id, conflict_id); });
}

}  // namespace brelm
