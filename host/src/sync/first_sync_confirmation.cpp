// The first-sync confirmation (see first_sync_confirmation.hpp).
#include "sync/first_sync_confirmation.hpp"

#include <map>
#include <optional>

#include <boost/json.hpp>

#include "db/note_images.hpp"
#include "db/publication_removal.hpp"
#include "platform/clock.hpp"
#include "platform/crypto.hpp"
#include "sync/entity_sync_metadata.hpp"
#include "sync/first_sync_appliers.hpp"
#include "sync/first_sync_staging.hpp"
#include "sync/outbox_rebasing.hpp"
#include "sync/publication_bindings.hpp"
#include "sync/publication_lookups.hpp"
#include "sync/remote_snapshot.hpp"
#include "sync/remote_change_dispatch.hpp"
#include "sync/remote_change_order.hpp"
#include "sync/sync_probes.hpp"
#include "sync/sync_staging.hpp"

namespace brelm {

namespace {

using Pair = std::pair<std::string, std::string>;  // local id, cloud id

// The user's answer as it travels through the steps of one confirmation. `decisions` starts empty:
// check_decisions fills it after its checks pass, and separate_different_books and bind_one then
// look pairs up by local id and cloud id.
struct Answer {
  std::vector<std::string> local_ids;
  std::string preference_choice;
  std::map<Pair, BootstrapPublicationDecision> decisions;
};

LibraryError refusal(std::string_view text) { return LibraryError::other(std::string(text)); }

LibraryResult<std::int64_t> awaiting_cursor(LibraryDatabase& db, std::string_view account_id) {
  // A staged snapshot with its summary waits for the answer even while a pass or a failure record shows another
  // phase for the moment; the pass puts the waiting phase back.
  auto row = db.query_optional(
      "SELECT phase = 'AWAITING_CONFIRMATION' OR (staged_cursor IS NOT NULL AND summary_json IS NOT NULL), "
      "staged_cursor FROM reader_sync_runtime WHERE account_id = ?1",
      [](const Row& r) { return std::pair{r.integer(0) != 0, r.optional_integer(1)}; }, account_id);
  // The result nests three questions: whether the query worked, whether the account has a runtime
  // row, and whether that row holds a cursor. A row in another phase that lacks either the cursor
  // or the summary gets BOOTSTRAP_NOT_AWAITING; a waiting row without a cursor gets
  // BOOTSTRAP_NOT_STAGED.
  if (!row) return row.error();
  if (!*row) return refusal(BOOTSTRAP_NOT_STAGED);
  if (!(*row)->first) return refusal(BOOTSTRAP_NOT_AWAITING);
  // Staging writes the phase and the cursor together; a waiting row without one has nothing to apply.
  if (!(*row)->second) return refusal(BOOTSTRAP_NOT_STAGED);
  return *(*row)->second;
}

// Tests the answer against the library and the staging as they are inside this transaction, not as
// they were when the question was shown. Nothing is written to the database here, and
// `answer.decisions` is filled only once every check has passed.
LibraryResult<void> check_decisions(LibraryDatabase& db, std::string_view account_id, Answer& answer,
                                    const std::vector<BootstrapPublicationDecision>& given) {
  auto locals = load_local_publication(db);
  if (!locals) return locals.error();
  for (const auto& id : answer.local_ids) {
    bool known = false;
    for (const auto& local : *locals) known = known || local.id == id;
    if (!known) return refusal(BOOTSTRAP_UNKNOWN_LOCAL);
  }
  auto staged = list_staged_publications(db, account_id);
  if (!staged) return staged.error();
  // This is the function that also filled the summary's pairs at staging time, so the two lists
  // differ only when the library, the bindings or the staging changed in between. All local
  // publications are compared, including those left out of `local_ids`.
  auto expected = find_filename_conflicts(db, account_id, *locals, *staged);
  if (!expected) return expected.error();
  for (const auto& d : given)
    if (!is_valid_decision(d)) return refusal(BOOTSTRAP_BAD_DECISION);
  auto effective = effective_decisions(given);
  if (!decisions_match_pairs(effective, *expected)) return refusal(BOOTSTRAP_PAIRS_CHANGED);
  // The key copies both ids out of `d` before the assignment moves the rest; std::move by itself
  // empties nothing, so the key is intact.
  for (auto& d : effective) answer.decisions[{d.local_publication_id, d.cloud_publication_id}] = std::move(d);
  return {};
}

// Two books behind one file name: the local book's reading data goes (the view has said so for this pair), and
// keeping the local file tells the server to start the cloud book's history afresh.
LibraryResult<void> separate_different_books(LibraryDatabase& db, const Answer& answer) {
  for (const auto& [pair, d] : answer.decisions) {
    if (d.relation != "DIFFERENT_BOOK") continue;
    // The purge has to come before the appliers run, or the local book's positions and notes would
    // still be there to go up under a cloud book they do not belong to.
    if (auto purged = purge_publication_reading_data(db, pair.first); !purged) return purged.error();
    if (d.file_choice != "CURRENT") continue;
    // bind_publications loads the local records again after this step, so it works from the row as
    // it is left here.
    auto reset = db.execute("UPDATE publication SET reset_reading_history = 1 WHERE id = ?1", pair.first);
    if (!reset) return reset.error();
  }
  return {};
}

LocalPublicationIdentity identity_of(const LocalPublicationRecord& local) {
  return LocalPublicationIdentity{local.id, local.content_hash, local.content_fingerprint, local.fingerprint_version};
}

// Ties one local publication to a cloud id and settles its file and its upload. Without a decision
// the file resolves to "LOCAL", the id joins `same_book` and an event is queued. DIFFERENT_BOOK
// with CURRENT also gives "LOCAL" and an event, but stays out of `same_book`. SAME_BOOK with
// another file choice joins `same_book`, gets "CLOUD_PENDING" and queues no event.
LibraryResult<void> bind_one(LibraryDatabase& db, std::string_view account_id, const LocalPublicationRecord& local,
                             const std::vector<CloudPublicationRecord>& staged, std::set<std::string>& used,
                             const Answer& answer, FirstSyncIdSet& same_book) {
  // A staged publication can be claimed once per confirmation. If two local books both match only
  // cloud book C, the first takes C and the second finds it in `used`, so it gets a fresh id as if
  // the cloud had no such book. The pointer leads into `staged`, which the caller keeps unchanged
  // for the whole loop.
  const CloudPublicationRecord* match = nullptr;
  for (const auto& cloud : staged)
    if (!used.contains(cloud.id) && is_same_publication(local, cloud)) {
      match = &cloud;
      break;
    }
  std::string cloud_id;
  if (!match) {
    cloud_id = new_uuid_v4();
    if (auto bound = upsert_publication_binding(db, account_id, identity_of(local), cloud_id); !bound)
      return bound.error();
  } else {
    cloud_id = match->id;
    used.insert(cloud_id);
    auto bound = has_same_content_hash(local, *match)
                     ? rebind_cloud_publication(db, account_id, identity_of(local), cloud_id)
                     : upsert_publication_binding(db, account_id, identity_of(local), cloud_id);
    if (!bound) return bound.error();
  }
  // A missing decision is normal: the book has no match, the hashes are equal, or the pair was
  // bound before, and none of these is put to the user. All of them count as keeping the local
  // file of the same book.
  const BootstrapPublicationDecision* decision = nullptr;
  if (auto it = answer.decisions.find({local.id, cloud_id}); match && it != answer.decisions.end())
    decision = &it->second;
  const bool keep_current = !decision || decision->file_choice == "CURRENT";
  auto resolved = db.execute(
      "UPDATE reader_publication_binding SET file_resolution = ?4 WHERE account_id = ?1 AND "
      "cloud_publication_id = ?2 AND local_publication_id = ?3",
      account_id, cloud_id, local.id, keep_current ? "LOCAL" : "CLOUD_PENDING");
  if (!resolved) return resolved.error();
  if (!decision || decision->relation == "SAME_BOOK") same_book.insert(local.id);
  // staged_record sets "tombstone" from the staged operation, so this holds for a publication the
  // cloud has deleted. No upsert is queued over the deletion; the staged change is left for
  // apply_remaining_staged.
  const bool cloud_deleted = match && snapshot_flag(match->snapshot, "tombstone");
  if (!keep_current || cloud_deleted) return {};
  // The event is based on the staged version, so a match at version 7 and sequence 120 gives a
  // base of 7 and 120. A book the cloud does not have starts from 0 and 0.
  auto event = rebase_outbox_event(db, account_id, "publication", local.id, "upsert", local.snapshot,
                                   match ? match->entity_version : 0, match ? match->server_seq : 0);
  if (!event) return event.error();
  return {};
}

// Returns the local ids whose reading data may go up, which is what the appliers take as
// `same_book`. Books outside the answer are skipped, so they get neither a binding nor an event
// here.
LibraryResult<FirstSyncIdSet> bind_publications(LibraryDatabase& db, std::string_view account_id,
                                                  const Answer& answer) {
  auto locals = load_local_publication(db);
  if (!locals) return locals.error();
  auto staged = list_staged_publications(db, account_id);
  if (!staged) return staged.error();
  const std::set<std::string> taking_part(answer.local_ids.begin(), answer.local_ids.end());
  std::set<std::string> used;
  FirstSyncIdSet same_book;
  // The loop follows the loaded library rather than `local_ids`, so an id given twice is still
  // bound once, and the library's order decides which of two rival books claims a cloud match.
  for (const auto& local : *locals) {
    if (!taking_part.contains(local.id)) continue;
    if (auto bound = bind_one(db, account_id, local, *staged, used, answer, same_book); !bound) return bound.error();
  }
  return same_book;
}

// Needs the set from bind_publications, so it cannot run earlier. The events queued here are also
// what apply_remaining_staged looks for when it decides which staged changes lose to the local
// side.
LibraryResult<void> run_appliers(LibraryDatabase& db, std::string_view account_id, const FirstSyncIdSet& same_book,
                                 std::string_view choice) {
  if (auto done = apply_bootstrap_shelves(db, account_id, same_book); !done) return done.error();
  if (auto done = apply_bootstrap_progress(db, account_id, same_book); !done) return done.error();
  if (auto done = apply_bootstrap_annotations(db, account_id, same_book); !done) return done.error();
  if (auto done = apply_bootstrap_activity(db, account_id, same_book); !done) return done.error();
  return apply_bootstrap_preference(db, account_id, choice);
}

// How many staged changes are read and applied at a time: a snapshot of a hundred thousand shelves is never held
// in memory as a whole, and the order is the one a pulled batch is applied in.
constexpr std::int64_t STAGED_BATCH = 64;

// The staged changes whose local entity has a pending event are dropped (the local side wins), except positions
// and notes, whose appliers turn the meeting into a conflict; the rest are applied as a pulled page would be.
LibraryResult<void> apply_remaining_staged(LibraryDatabase& db, std::string_view account_id) {
  // The position in the staging is a key, not an offset, because rows are deleted along the way
  // and an offset would then jump over changes not yet seen.
  StagedChangeKey key;
  for (;;) {
    auto staged = next_staged_changes(db, account_id, key, STAGED_BATCH);
    if (!staged) return staged.error();
    if (staged->empty()) return {};
    const RemoteChange& last = staged->back();
    // The key is taken before the inner loop, since `last` refers to an element of `staged` whose
    // strings may be moved into `to_apply` below.
    key = StagedChangeKey{sync_entity_rank(last.entity_type), true, last.server_seq, last.entity_type,
                          last.entity_id};
    std::vector<RemoteChange> to_apply;
    for (auto& change : *staged) {
      auto pending = has_pending_local_change(db, account_id, change);
      if (!pending) return pending.error();
      if (!*pending || change.entity_type == "PROGRESS" || change.entity_type == "ANNOTATION") {
        to_apply.push_back(std::move(change));
        continue;
      }
      // A dropped change still leaves its version in the entity's sync metadata; only then does
      // its staging row go.
      if (auto recorded = record_entity_sync_metadata(db, account_id, change); !recorded) return recorded.error();
      if (auto deleted = delete_staged_change(db, account_id, change); !deleted) return deleted.error();
    }
    if (auto applied = apply_remote_changes(db, account_id, to_apply, std::nullopt); !applied) return applied.error();
  }
}

// Closes the first sync and therefore runs last. Any earlier failure leaves the staged cursor and
// summary in place for another answer.
LibraryResult<void> mark_confirmed(LibraryDatabase& db, std::string_view account_id, std::int64_t cursor,
                                   std::string_view choice) {
  const std::string now = now_rfc3339_utc();
  // `bootstrap_id` is not named, so a row that already exists keeps the one it has.
  auto moved = db.execute(
      "INSERT INTO reader_sync_cursor (account_id, cursor, bootstrap_version, preference_choice) "
      "VALUES (?1, ?2, 1, ?3) ON CONFLICT (account_id) DO UPDATE SET cursor = excluded.cursor, "
      "bootstrap_version = 1, preference_choice = excluded.preference_choice",
      account_id, cursor, choice);
  if (!moved) return moved.error();
  // Clearing the staged cursor and the summary along with the phase is what stops a second
  // confirmation: awaiting_cursor then finds "PENDING" without a cursor and refuses with
  // BOOTSTRAP_NOT_AWAITING.
  auto runtime = db.execute(
      "UPDATE reader_sync_runtime SET phase = 'PENDING', retry_count = 0, next_retry_at = NULL, "
      "last_error_key = NULL, staged_cursor = NULL, summary_json = NULL, updated_at = ?2 WHERE account_id = ?1",
      account_id, now);
  if (!runtime) return runtime.error();
  // Only file-name conflicts are settled by the answer. Conflicts of other kinds, such as those
  // the appliers raise for reading positions, stay pending.
  auto settled = db.execute(
      "UPDATE reader_sync_conflict SET status = 'RESOLVED', resolved_at = ?2 WHERE account_id = ?1 AND "
      "status = 'PENDING' AND conflict_kind = 'FILENAME_CONFLICT'",
      account_id, now);
  if (!settled) return settled.error();
  return {};
}

}  // namespace

LibraryResult<void> apply_confirmed_bootstrap(const AppState& state, std::string_view account_id,
                                              const std::vector<std::string>& local_publication_ids,
                                              std::string_view preference_choice,
                                              const std::vector<BootstrapPublicationDecision>& decisions) {
  if (!is_valid_preference_choice(preference_choice)) return refusal(BOOTSTRAP_BAD_PREFERENCE_CHOICE);
  Answer answer{local_publication_ids, std::string(preference_choice), {}};
  auto db = open_connection(state);
  if (!db) return db.error();
  // The order matters: the answer is checked before the first write, different books are purged
  // before binding and uploading, and local events are queued before the staged rest is applied,
  // because a pending event decides whether a staged change is dropped.
  auto done = with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    auto& c = tx.connection();
    auto cursor = awaiting_cursor(c, account_id);
    if (!cursor) return cursor.error();
    if (auto checked = check_decisions(c, account_id, answer, decisions); !checked) return checked.error();
    if (auto separated = separate_different_books(c, answer); !separated) return separated.error();
    auto same_book = bind_publications(c, account_id, answer);
    if (!same_book) return same_book.error();
    if (auto applied = run_appliers(c, account_id, *same_book, answer.preference_choice); !applied)
      return applied.error();
    if (auto applied = apply_remaining_staged(c, account_id); !applied) return applied.error();
    return mark_confirmed(c, account_id, *cursor, answer.preference_choice);
  });
  // Image files are removed only after this check, when the transaction has been committed, so a
  // rollback cannot bring back notes whose images are already gone.
  if (!done) return done.error();
  (void)remove_unreferenced_note_images(state);  // a left-over image file is harmless; the first sync is done
  return {};
}

LibraryResult<void> auto_confirm_bootstrap(const AppState& state, std::string_view account_id,
                                           std::string_view preference_choice) {
  std::vector<std::string> ids;
  {
    // The block ends this connection before apply_confirmed_bootstrap opens its own. The list is
    // thus read outside the confirming transaction, and a publication removed in between makes the
    // confirmation refuse with BOOTSTRAP_UNKNOWN_LOCAL.
    auto db = open_connection(state);
    if (!db) return db.error();
    // The inner join leaves out publications whose source asset has no row.
    auto listed = db->query_rows(
        "SELECT p.id FROM publication p JOIN asset a ON a.id = p.source_asset_id ORDER BY p.created_at, p.id",
        [](const Row& r) { return r.text(0); });
    if (!listed) return listed.error();
    ids = std::move(*listed);
  }
  return apply_confirmed_bootstrap(state, account_id, ids, preference_choice, {});
}

}  // namespace brelm
