// Applying push results: outcome per status, conflict bookkeeping, versions, acknowledgement and the follow-ups.
#include "sync/push_results.hpp"

#include <optional>
#include <string>

#include <boost/json.hpp>

#include "core/json/json_text.hpp"
#include "platform/clock.hpp"
#include "platform/crypto.hpp"
#include "platform/text.hpp"
#include "sync/entity_bindings.hpp"
#include "sync/entity_sync_metadata.hpp"
#include "sync/note_attachments.hpp"
#include "sync/publication_bindings.hpp"
#include "sync/push_payloads.hpp"
#include "sync/remote_change_dispatch.hpp"
#include "sync/remote_appliers.hpp"
#include "sync/sync_conflicts.hpp"
#include "sync/sync_json.hpp"

namespace brelm {
namespace {

namespace json = boost::json;

// Compared in is_preference_conflict with the error key of a REJECTED answer. Any other key on a
// refused preference change leaves it an ordinary refusal that nothing merges.
constexpr const char* PREFERENCE_VERSION_CONFLICT_KEY = "READER_PREFERENCE_VERSION_CONFLICT";

// The outbox row an answer refers to, read once so that the later steps do not depend on the row
// after its status has changed. payload_text is kept beside the parsed payload because acknowledge
// stores the text exactly as it was pushed when the server sends no snapshot.
struct AnsweredEvent {
  std::string entity_type, entity_id, payload_text;
  std::int64_t base_version = 0, local_revision = 0;
  // Stays empty when the text does not parse, which is no error in itself: the image reset and the
  // content hash comparison then find nothing to work on, while a publication_shelf conflict fails
  // because its target id comes from here.
  std::optional<json::value> payload;  // the payload text when it is JSON
};

// How the event is closed, plus two flags that steer keep_conflict and keep_versions. Both flags
// false is an ordinary answer; file_name alone is a file-name conflict left open, which restarts
// the first sync; file_name with resolved is one settled by re-binding, which records no new
// conflict.
struct Outcome {
  std::string status;
  std::optional<std::string> error_key;
  bool file_name = false;
  bool resolved = false;
};

// Changes a to z alone, whatever the locale, so bytes of multi-byte UTF-8 characters pass through
// unchanged.
std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) { return upper_ascii(a) == upper_ascii(b); }

// A string member with something left after trimming white space; the value is returned untrimmed.
std::optional<std::string> present_text(const json::value& value, std::string_view key) {
  const auto* o = value.if_object();
  const auto* member = o ? o->if_contains(key) : nullptr;
  if (!member || !member->is_string() || trim_unicode_space(member->get_string()).empty()) return std::nullopt;
  return std::string(member->get_string());
}

// Handles one answer at a time on the caller's open transaction. apply loads the event, decides
// its outcome, closes the outbox row, and then runs the follow-ups that the raw server status asks
// for. Status and outcome are separate on purpose: a conflict may close the row as ACK, yet only
// APPLIED and DUPLICATE reach acknowledge. The first error stops the sequence and is handed up, so
// the caller has to roll back what was already written.
class ResultApplier {
 public:
  ResultApplier(LibraryDatabase& db, std::string_view account, const RemoteChangeAppliers& appliers)
      : db_(db), account_(account), appliers_(appliers) {}

  // The order matters in two places. decide comes first because it may re-bind the publication and
  // its result is what the row is closed with. keep_conflict comes before acknowledge, though a
  // single answer never runs both, since they need different statuses.
  LibraryResult<void> apply(const MutationResult& r) {
    auto found = find_event(r.event_id);
    if (!found) return found.error();
    const AnsweredEvent& e = *found;
    // The two values differ only in which part of the answer wins when it carries both: the
    // conflict body describes the clash, while the snapshot is preferred as the server's document
    // for the preference merge. With only one of them present both values are the same, and with
    // neither both are JSON null.
    const json::value conflict_side = r.conflict ? *r.conflict : r.snapshot ? *r.snapshot : json::value(nullptr);
    const json::value server_document = r.snapshot ? *r.snapshot : r.conflict ? *r.conflict : json::value(nullptr);

    auto outcome = decide(r, e, conflict_side);
    if (!outcome) return outcome.error();
    const std::string now = now_rfc3339_utc();
    // Status and error key are overwritten on each answer, but acknowledged_at is set only for
    // ACK; a rejected event keeps whatever time it had. The account condition keeps an answer from
    // closing another account's event.
    auto closed = db_.execute(
        "UPDATE reader_sync_outbox SET status = ?3, last_error_key = ?4, acknowledged_at = CASE WHEN ?3 = 'ACK' "
        "THEN ?5 ELSE acknowledged_at END WHERE event_id = ?1 AND account_id = ?2",
        r.event_id, account_, outcome->status, outcome->error_key, now);
    if (!closed) return closed.error();

    if (auto reset = reset_refused_image(r, e); !reset) return reset.error();
    if (r.status == "CONFLICT")
      if (auto kept = keep_conflict(r, e, *outcome, conflict_side); !kept) return kept.error();
    if (auto versions = keep_versions(r, e, *outcome); !versions) return versions.error();
    // Runs for a conflict and for the matching refusal alike, after the event is closed, so the
    // answered event is no longer open while the applier works. A missing sequence or version is
    // passed as 0, and a missing document as JSON null.
    if (is_preference_conflict(r, e)) {
      RemoteChange change{r.server_seq.value_or(0), "PREFERENCE", PREFERENCE_ENTITY_ID, "UPSERT",
                          r.entity_version.value_or(0), server_document};
      if (auto applied = call(appliers_.apply_remote_preference, change); !applied) return applied.error();
    }
    // DUPLICATE is treated like APPLIED: the server already has the change, so a repeated push
    // must leave the same acknowledged state as the first one.
    if (r.status == "APPLIED" || r.status == "DUPLICATE") {
      if (auto acknowledged = acknowledge(r, e); !acknowledged) return acknowledged.error();
      if (equals_ignoring_case(e.entity_type, "publication"))
        if (auto history = acknowledge_history_reset(r, e); !history) return history.error();
    }
    return {};
  }

 private:
  // Prefers the prepared payload over the original one, since the prepared text is what the row
  // holds for sending. An id that is unknown, or that belongs to another account, is an error and
  // ends the whole batch instead of being skipped. A NULL local_revision reads as 0.
  LibraryResult<AnsweredEvent> find_event(const std::string& event_id) {
    auto row = db_.query_optional(
        "SELECT entity_type, entity_id, COALESCE(prepared_payload_json, payload_json, ''), base_version, "
        "local_revision FROM reader_sync_outbox WHERE event_id = ?1 AND account_id = ?2",
        [](const Row& r) {
          return AnsweredEvent{r.text(0), r.text(1), r.text(2), r.integer(3), r.optional_integer(4).value_or(0),
                               std::nullopt};
        },
        event_id, account_);
    if (!row) return row.error();
    if (!*row) return LibraryError::other(UNKNOWN_EVENT_RESULT_TEXT);
    AnsweredEvent e = std::move(**row);
    if (auto parsed = parse_json_strict(e.payload_text)) e.payload = std::move(*parsed);
    return e;
  }

  LibraryResult<void> call(const RemoteChangeAppliers::Apply& apply, const RemoteChange& change) {
    return apply(db_, account_, change);
  }

  // A preference change made on a version the server has moved on from. Some servers answer it as a conflict with
  // their document, others refuse it with the key alone; either way this device merges what it changed into the
  // server's document and queues the merge on the newer version (the next pull brings that document when the
  // answer did not), so the refusal never leaves the device's preferences behind for good.
  static bool is_preference_conflict(const MutationResult& r, const AnsweredEvent& e) {
    if (e.entity_type != "preference") return false;
    return r.status == "CONFLICT" ||
           (r.status == "REJECTED" && r.error_key == std::optional<std::string>(PREFERENCE_VERSION_CONFLICT_KEY));
  }

  // Maps the server status to the stored one. APPLIED and DUPLICATE give ACK; a refused preference
  // version also gives ACK, because the merge replaces the event; any other status except CONFLICT
  // gives REJECTED. A CONFLICT gives ACK with its key kept, since the clash lives on in its own
  // record, unless the key is FILENAME_CONFLICT, where the result depends on resolve_file_name.
  // That last path writes to the database, so decide must run once per answer.
  LibraryResult<Outcome> decide(const MutationResult& r, const AnsweredEvent& e, const json::value& conflict_side) {
    if (r.status == "APPLIED" || r.status == "DUPLICATE") return Outcome{"ACK", r.error_key};
    if (r.status == "REJECTED" && is_preference_conflict(r, e)) return Outcome{"ACK", r.error_key};
    if (r.status != "CONFLICT") return Outcome{"REJECTED", r.error_key};
    if (r.error_key != std::optional<std::string>("FILENAME_CONFLICT")) return Outcome{"ACK", r.error_key};
    auto resolved = resolve_file_name(r, e, conflict_side);
    if (!resolved) return resolved.error();
    if (*resolved) return Outcome{"ACK", std::nullopt, true, true};
    return Outcome{"REJECTED", std::string("FILENAME_CONFLICT"), true, false};
  }

  // The server named the copy of this publication it already holds: bind to it when the content is the same.
  LibraryResult<bool> resolve_file_name(const MutationResult& r, const AnsweredEvent& e,
                                        const json::value& conflict_side) {
    auto canonical = present_text(conflict_side, "canonicalCloudPublicationId");
    if (!canonical) return false;
    // Both hashes must be present and equal character for character; the same name alone is no
    // proof that the two copies are one book. Returning false is not an error here: it leaves the
    // conflict open and leads to the restart in keep_versions.
    auto local_hash = present_text(e.payload ? *e.payload : json::value(nullptr), "contentHash");
    auto remote_hash = present_text(conflict_side, "contentHash");
    if (!local_hash || !remote_hash || *local_hash != *remote_hash) return false;
    auto local = load_local_publication_identity(db_, e.entity_id);
    if (!local) return local.error();
    if (!*local) return LibraryError::other(LOCAL_PUBLICATION_NOT_FOUND_TEXT);
    // The payload may be older than the book on this device, so the hash that was pushed is also
    // checked against the current one. Without this a book whose content changed after the push
    // would be bound to a copy it no longer matches.
    if ((*local)->content_hash != local_hash) return false;
    if (auto rebound = rebind_cloud_publication(db_, account_, **local, *canonical); !rebound)
      return rebound.error();
    // Addressed by the canonical cloud id, not by the event's entity id, and applied after the
    // re-binding so that the id already leads to the local book. The publication goes first and
    // its sync metadata second.
    RemoteChange change{r.server_seq.value_or(0), "PUBLICATION", *canonical, "UPSERT", r.entity_version.value_or(0),
                        conflict_side};
    if (auto applied = call(appliers_.apply_remote_publication, change); !applied) return applied.error();
    if (auto recorded = call(appliers_.record_entity_sync_metadata, change); !recorded) return recorded.error();
    // The canonical copy's data pulled before this book was bound to it were parked; no new first sync fetches
    // them again, so they land now.
    if (auto parked = apply_deferred_staged_changes(db_, account_, *canonical); !parked) return parked.error();
    // Takes the local id, unlike the calls above it. It comes last, when the binding and the
    // canonical copy's own data are in place, so what is announced again belongs to the new
    // binding.
    if (auto again = announce_publication_data_again(db_, account_, (*local)->id); !again) return again.error();
    return true;
  }

  // Acts on a single refusal key and only for notes; other answers pass through untouched. The
  // blob id comes from the pushed payload, so the reset names the blob the server refused and not
  // one bound since. The id must be a positive integer: 0, a negative number, a string or a
  // missing member means there is nothing to reset.
  LibraryResult<void> reset_refused_image(const MutationResult& r, const AnsweredEvent& e) {
    if (r.status != "REJECTED" || r.error_key != std::optional<std::string>("ANNOTATION_ATTACHMENT_INVALID") ||
        !equals_ignoring_case(e.entity_type, "annotation") || !e.payload || !e.payload->is_object())
      return {};
    const auto* blob = e.payload->get_object().if_contains("attachmentBlobId");
    if (!blob || !blob->is_int64() || blob->get_int64() <= 0) return {};
    return reset_attachment_binding(db_, account_, e.entity_id, blob->get_int64(), e.base_version);
  }

  // Type and id under which a conflict is recorded, in the server's terms and not in those of the
  // outbox.
  struct Target {
    std::string type, id;
  };

  // Translates the local entity into the key its conflict record uses. Notes, shelves and progress
  // go through their cloud binding, so that a conflict found by a push and one found by a pull of
  // the same note share type and id. Where no binding exists the local id stands in.
  LibraryResult<Target> conflict_target(const AnsweredEvent& e) {
    const std::string& t = e.entity_type;
    if (t == "shelf" || t == "annotation") {
      const std::string kind = t == "shelf" ? "SHELF" : "ANNOTATION";
      auto bound = find_bound_cloud_entity(db_, account_, kind, e.entity_id);
      if (!bound) return bound.error();
      return Target{kind, bound->value_or(e.entity_id)};
    }
    if (t == "reading_progress") {
      auto cloud = find_cloud_publication_id(db_, account_, e.entity_id);
      if (!cloud) return cloud.error();
      return Target{"PROGRESS", cloud->value_or(e.entity_id)};
    }
    if (t == "publication_shelf") {
      // A relation has no single id of its own here, so it is put together from the pushed
      // payload: publication p1 on shelf s1 becomes "p1:s1". Without both strings there is no key
      // to record under, and the answer fails.
      const auto* o = e.payload ? e.payload->if_object() : nullptr;
      const auto* publication = o ? o->if_contains("cloudPublicationId") : nullptr;
      const auto* shelf = o ? o->if_contains("shelfId") : nullptr;
      if (!publication || !publication->is_string() || !shelf || !shelf->is_string())
        return LibraryError::other(SYNC_RELATION_INVALID_TEXT);
      return Target{"RELATION", std::string(publication->get_string()) + ":" + std::string(shelf->get_string())};
    }
    if (t == "publication") return Target{"PUBLICATION", e.entity_id};
    return Target{upper_ascii(t), e.entity_id};
  }

  // First frees the conflicts this event was meant to resolve: the attempt ended in a conflict
  // itself, so they must not stay tied to it. That runs even when nothing new is recorded, as for
  // a settled file name or a preference, whose clash is merged instead of being put to the user.
  LibraryResult<void> keep_conflict(const MutationResult& r, const AnsweredEvent& e, const Outcome& outcome,
                                    const json::value& conflict_side) {
    auto detached = db_.execute(
        "UPDATE reader_sync_conflict SET resolution_event_id = NULL WHERE account_id = ?1 "
        "AND resolution_event_id = ?2",
        account_, r.event_id);
    if (!detached) return detached.error();
    if (outcome.resolved || e.entity_type == "preference") return {};
    auto target = conflict_target(e);
    if (!target) return target.error();
    return record_sync_conflict(db_, account_, target->type, target->id,
                                outcome.file_name ? "FILENAME_CONFLICT" : "PUSH_CONFLICT",
                                ConflictInput{r.server_seq, e.payload, conflict_side});
  }

  // Three exclusive paths: a settled file-name conflict closes its records, an open one restarts
  // the first sync, and any other answer raises the stored versions. The raise does not look at
  // the status, so a refusal that names a version counts too.
  LibraryResult<void> keep_versions(const MutationResult& r, const AnsweredEvent& e, const Outcome& outcome) {
    if (outcome.resolved) return settle_file_name_conflicts(e);
    if (outcome.file_name) return restart_first_sync();
    if (!r.entity_version) return {};
    // MAX keeps versions from going backwards when an answer arrives late: with 7 stored, an
    // answer of 5 leaves 7. A missing server_seq counts as 0 and so changes nothing. An entity
    // without a metadata row is left without one.
    auto raised = db_.execute(
        "UPDATE reader_account_entity_sync_metadata SET entity_version = MAX(entity_version, ?4), "
        "base_server_seq = MAX(base_server_seq, ?5), updated_at = ?6 WHERE account_id = ?1 AND entity_type = ?2 "
        "AND entity_id = ?3",
        account_, e.entity_type, e.entity_id, *r.entity_version, r.server_seq.value_or(0), now_rfc3339_utc());
    if (!raised) return raised.error();
    return {};
  }

  // A file-name conflict the server could not settle means the first sync matched publications wrongly: it runs
  // again from the start, so that the user is asked about the pair.
  LibraryResult<void> restart_first_sync() {
    const std::string now = now_rfc3339_utc();
    // The cursor goes back to 0 together with a new bootstrap id, so the restarted run is not
    // mistaken for the one it replaces.
    auto cursor = db_.execute(
        "UPDATE reader_sync_cursor SET cursor = 0, bootstrap_id = ?2, bootstrap_version = 0, last_success_at = NULL "
        "WHERE account_id = ?1",
        account_, new_uuid_v4());
    if (!cursor) return cursor.error();
    // Changes staged by the abandoned run go as well; the pull from cursor 0 brings them again,
    // and the runtime row below drops its staged cursor to match.
    auto staging = db_.execute("DELETE FROM reader_sync_staging WHERE account_id = ?1", account_);
    if (!staging) return staging.error();
    auto runtime = db_.execute(
        "UPDATE reader_sync_runtime SET phase = 'IDLE', summary_json = NULL, staged_cursor = NULL, "
        "last_error_key = NULL, updated_at = ?2 WHERE account_id = ?1",
        account_, now);
    if (!runtime) return runtime.error();
    return {};
  }

  // A file-name conflict settled by re-binding touches that one book: its own data were queued again against the
  // canonical copy, so the rest of the account stays as the finished first sync left it (restarting it would push
  // every book, note and shelf again and turn each into a conflict).
  LibraryResult<void> settle_file_name_conflicts(const AnsweredEvent& e) {
    auto settled = db_.execute(
        "UPDATE reader_sync_conflict SET status = 'RESOLVED', resolved_at = ?3 WHERE account_id = ?1 "
        "AND entity_type = 'PUBLICATION' AND entity_id = ?2 AND conflict_kind = 'FILENAME_CONFLICT' "
        "AND status = 'PENDING'",
        account_, e.entity_id, now_rfc3339_utc());
    if (!settled) return settled.error();
    return {};
  }

  // Records that the server holds this revision: closes the conflicts it settles, stores the
  // acknowledged state, and moves later waiting events onto the new version.
  LibraryResult<void> acknowledge(const MutationResult& r, const AnsweredEvent& e) {
    const std::string now = now_rfc3339_utc();
    auto resolved = db_.execute(
        "UPDATE reader_sync_conflict SET status = 'RESOLVED', resolved_at = ?3 WHERE account_id = ?1 "
        "AND resolution_event_id = ?2",
        account_, r.event_id, now);
    if (!resolved) return resolved.error();
    // Also closes conflicts tied to an earlier refused attempt on the same entity. If revision 3
    // was REJECTED and revision 5 is now accepted, the conflict waiting on revision 3 is settled;
    // one tied to revision 6 stays open because the comparison is strict.
    auto superseded = db_.execute(
        "UPDATE reader_sync_conflict SET status = 'RESOLVED', resolved_at = ?5 WHERE account_id = ?1 "
        "AND status = 'PENDING' AND resolution_event_id IN (SELECT event_id FROM reader_sync_outbox WHERE "
        "account_id = ?1 AND status = 'REJECTED' AND entity_type = ?2 AND entity_id = ?3 AND local_revision < ?4)",
        account_, e.entity_type, e.entity_id, e.local_revision, now);
    if (!superseded) return superseded.error();
    // The server's snapshot wins over the pushed text because the server may have completed or
    // altered the document. The revision below only rises, while the snapshot is replaced each
    // time.
    const std::string snapshot = r.snapshot ? sorted_json_text(*r.snapshot) : e.payload_text;
    auto kept = db_.execute(
        "UPDATE reader_account_entity_sync_metadata SET acknowledged_revision = MAX(acknowledged_revision, ?4), "
        "acknowledged_snapshot_json = ?5 WHERE account_id = ?1 AND entity_type = ?2 AND entity_id = ?3",
        account_, e.entity_type, e.entity_id, e.local_revision, snapshot);
    if (!kept) return kept.error();
    if (!r.entity_version) return {};
    // A later edit queued on the same base would otherwise conflict with this very push. With base
    // 4 answered by version 5, a waiting event on base 4 moves to 5. Events on another base are
    // left alone, and so are those with a prepared payload or mutation, whose content is already
    // fixed.
    auto rebased = db_.execute(
        "UPDATE reader_sync_outbox SET base_version = ?6, base_server_seq = ?7 WHERE account_id = ?1 "
        "AND entity_type = ?2 AND entity_id = ?3 AND event_id <> ?4 AND status = 'PENDING' "
        "AND prepared_payload_json IS NULL AND prepared_mutation_json IS NULL AND base_version = ?5",
        account_, e.entity_type, e.entity_id, r.event_id, e.base_version, *r.entity_version,
        r.server_seq.value_or(0));
    if (!rebased) return rebased.error();
    return {};
  }

  // The flag is lowered once the server has accepted the publication, whether or not it sent a
  // token, so the reset is not asked for twice. The token goes to the cache row of the cloud copy
  // the book is bound to; with no binding the subquery is NULL and no row matches.
  LibraryResult<void> acknowledge_history_reset(const MutationResult& r, const AnsweredEvent& e) {
    auto cleared = db_.execute("UPDATE publication SET reset_reading_history = 0 WHERE id = ?1", e.entity_id);
    if (!cleared) return cleared.error();
    if (!r.snapshot) return {};
    auto token = present_text(*r.snapshot, "readingHistoryResetToken");
    if (!token) return {};
    auto stored = db_.execute(
        "UPDATE reader_cloud_publication_cache SET reading_history_reset_token = ?3 WHERE account_id = ?1 "
        "AND cloud_publication_id = (SELECT cloud_publication_id FROM reader_publication_binding WHERE "
        "account_id = ?1 AND local_publication_id = ?2)",
        account_, e.entity_id, *token);
    if (!stored) return stored.error();
    return {};
  }

  LibraryDatabase& db_;
  std::string account_;
  // Held by reference, so the set of appliers must outlive this object; apply_push_results
  // declares it first for that reason.
  const RemoteChangeAppliers& appliers_;
};

// Passes when no account is cached at all, as there is nothing to have switched from. Once at
// least one is cached, the given account must be the active one: two cached accounts with the
// other one active, or with none active, both fail.
LibraryResult<void> check_active_account(LibraryDatabase& db, std::string_view account) {
  auto state = db.query_row(
      "SELECT (SELECT count(*) FROM reader_account_cache), EXISTS (SELECT 1 FROM reader_account_cache "
      "WHERE account_id = ?1 AND is_active = 1)",
      [](const Row& r) { return std::pair{r.integer(0), r.integer(1)}; }, account);
  if (!state) return state.error();
  if (state->first > 0 && state->second == 0) return LibraryError::other(ACCOUNT_SWITCHED_KEY);
  return {};
}

// Works on a copy and fills only the empty members, so a caller may replace a single applier. An
// empty std::function would throw when called, which is why this must run before ResultApplier
// gets the set.
RemoteChangeAppliers with_store_appliers(RemoteChangeAppliers appliers) {
  if (!appliers.apply_remote_publication) appliers.apply_remote_publication = apply_remote_publication;
  if (!appliers.record_entity_sync_metadata) appliers.record_entity_sync_metadata = record_entity_sync_metadata;
  if (!appliers.apply_remote_preference) appliers.apply_remote_preference = apply_remote_preference;
  return appliers;
}

}  // namespace

// The account check runs inside the same transaction as the writes, so the active account cannot
// change between the two. Answers are applied one after another on that connection, and each sees
// what the earlier ones changed, such as a base version moved by acknowledge.
LibraryResult<void> apply_push_results(const AppState& state, std::string_view account_id,
                                       const std::vector<MutationResult>& results,
                                       const RemoteChangeAppliers& appliers) {
  auto db = open_connection(state);
  if (!db) return db.error();
  return with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    auto& c = tx.connection();
    if (auto active = check_active_account(c, account_id); !active) return active.error();
    const RemoteChangeAppliers complete = with_store_appliers(appliers);
    ResultApplier applier(c, account_id, complete);
    for (const auto& result : results)
      if (auto applied = applier.apply(result); !applied) return applied.error();
    return {};
  });
}

}  // namespace brelm
