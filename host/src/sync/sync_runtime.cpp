// Writers of the sync runtime row, the counts behind the sync phase, and the sync status read.
#include "sync/sync_runtime.hpp"

#include <algorithm>
#include <cstdint>

#include "core/app_state.hpp"
#include "platform/clock.hpp"
#include "sync/sync_hooks.hpp"

namespace brelm {
namespace {

// The latest rejection per entity that still needs the user, as (key, created_at) rows.
constexpr const char* PENDING_REJECTIONS_SQL = R"sql(
WITH candidate AS (
  SELECT o.*, ROW_NUMBER() OVER (PARTITION BY o.entity_type, o.entity_id
                                 ORDER BY o.local_revision DESC, o.device_sequence DESC, o.created_at DESC) AS rank
  FROM reader_sync_outbox o
  WHERE o.account_id = ?1 AND o.status = 'REJECTED'
    AND (o.last_error_key IS NULL OR o.last_error_key NOT IN
         ('SYNC_REBASED', 'MERGED_REMOTE_PROGRESS', 'REMOTE_TOMBSTONE', 'LOCAL_LOCATION_PENDING'))
)
SELECT l.last_error_key, COUNT(*), MIN(l.created_at) FROM candidate l
WHERE l.rank = 1
  AND NOT EXISTS (
    SELECT 1 FROM reader_sync_resolution_recovery r
    JOIN reader_sync_outbox e ON e.account_id = r.account_id AND e.event_id = r.recovery_event_id
    WHERE r.account_id = ?1 AND r.rejected_event_id = l.event_id AND e.status = 'PENDING')
  AND NOT EXISTS (
    SELECT 1 FROM reader_cloud_publication_cache c
    LEFT JOIN reader_publication_binding b
      ON b.account_id = c.account_id AND b.cloud_publication_id = c.cloud_publication_id
    WHERE c.account_id = ?1 AND c.deleted_at IS NOT NULL
      AND ((l.entity_type = 'publication'
            AND (l.entity_id = c.cloud_publication_id OR l.entity_id = b.local_publication_id))
        OR (l.entity_type = 'publication_shelf' AND b.local_publication_id IS NOT NULL
            AND CASE WHEN instr(l.entity_id, ':') > 0 THEN substr(l.entity_id, 1, instr(l.entity_id, ':') - 1)
                     ELSE l.entity_id END = b.local_publication_id)))
  AND NOT EXISTS (
    SELECT 1 FROM reader_sync_outbox a
    WHERE a.account_id = ?1 AND a.entity_type = l.entity_type AND a.entity_id = l.entity_id
      AND a.status = 'ACK' AND a.last_error_key IS NULL AND a.local_revision >= l.local_revision
      AND julianday(a.created_at) > julianday(l.created_at))
  AND NOT (l.entity_type = 'publication' AND l.last_error_key = 'FILENAME_CONFLICT' AND EXISTS (
    SELECT 1 FROM reader_publication_binding b
    JOIN publication p ON p.id = b.local_publication_id
    JOIN reader_account_entity_sync_metadata m
      ON m.account_id = b.account_id AND m.entity_type = 'publication' AND m.entity_id = b.local_publication_id
    WHERE b.account_id = ?1 AND b.local_publication_id = l.entity_id
      AND m.entity_version > l.base_version AND m.base_server_seq > 0 AND m.is_deleted = 0
      AND m.acknowledged_revision >= l.local_revision
      AND julianday(b.updated_at) >= julianday(l.created_at)
      AND EXISTS (
        SELECT 1 FROM reader_sync_conflict k
        WHERE k.account_id = ?1 AND k.entity_type = 'PUBLICATION' AND k.entity_id = l.entity_id
          AND k.conflict_kind = 'FILENAME_CONFLICT' AND k.status = 'RESOLVED'
          AND julianday(k.resolved_at) >= julianday(l.created_at))))
GROUP BY COALESCE(l.last_error_key, 'SYNC_REJECTED')
ORDER BY MIN(l.created_at), COALESCE(l.last_error_key, 'SYNC_REJECTED')
)sql";

// Starts from open conflicts and keeps three cases: a file-name conflict, an entity type outside
// the six listed, or a resolution whose outbox event was rejected. The LEFT JOIN keeps conflicts
// without a resolution event, so the first two cases still count. A PROGRESS resolution refused
// with PUBLICATION_NOT_FOUND is left out until a recovery row names that event. COALESCE matters
// there: a NULL key would turn the whole NOT into NULL and silently drop a rejected PROGRESS
// conflict that has no recovery row.
constexpr const char* ACTION_REQUIRED_SQL = R"sql(
SELECT COUNT(*) FROM reader_sync_conflict k
LEFT JOIN reader_sync_outbox e ON e.account_id = k.account_id AND e.event_id = k.resolution_event_id
WHERE k.account_id = ?1 AND k.status = 'PENDING' AND k.conflict_kind <> 'REMOTE_CHANGE_INVALID'
  AND (k.conflict_kind = 'FILENAME_CONFLICT'
    OR k.entity_type NOT IN ('PUBLICATION', 'PROGRESS', 'ANNOTATION', 'PREFERENCE', 'SHELF', 'RELATION')
    OR (e.status = 'REJECTED' AND NOT (COALESCE(e.last_error_key, '') = 'PUBLICATION_NOT_FOUND'
        AND k.entity_type = 'PROGRESS'
        AND NOT EXISTS (SELECT 1 FROM reader_sync_resolution_recovery r
                        WHERE r.account_id = k.account_id AND r.recovery_event_id = e.event_id))))
)sql";

// Takes only statements that bind the account as their sole parameter and yield one row with the
// count in column 0. A COUNT(*) without GROUP BY returns a row even when nothing matches, so an
// account without entries gives 0, not an error.
LibraryResult<std::int64_t> count_of(LibraryDatabase& db, const char* sql, std::string_view account_id) {
  return db.query_row(sql, [](const Row& r) { return r.integer(0); }, account_id);
}

// Shared by finish_sync_run and load_sync_status, so the stored phase and the reported count agree
// on what waiting means; changing the filter changes both.
constexpr const char* PENDING_EVENTS_SQL =
    "SELECT COUNT(*) FROM reader_sync_outbox WHERE account_id = ?1 AND status = 'PENDING'";
// A pulled change set aside as unappliable is no conflict of the user's: it closes when a later change of its
// entity goes through, and until then it must not hold the phase at CONFLICT.
constexpr const char* PENDING_CONFLICTS_SQL =
    "SELECT COUNT(*) FROM reader_sync_conflict WHERE account_id = ?1 AND status = 'PENDING' "
    "AND conflict_kind <> 'REMOTE_CHANGE_INVALID'";

// Another device's place for the book open in the reader: the automatic pass holds it until the reader closes,
// so it is no change of this device's waiting to be sent. One whose book has an unsent position of its own waits
// for that position instead and is not counted here.
constexpr const char* OPEN_BOOK_CONFLICTS_SQL = R"sql(
SELECT COUNT(*) FROM reader_sync_conflict k
JOIN reader_publication_binding b ON b.account_id = k.account_id AND b.cloud_publication_id = k.entity_id
WHERE k.account_id = ?1 AND k.status = 'PENDING' AND k.entity_type = 'PROGRESS'
  AND k.resolution_event_id IS NULL AND b.local_publication_id = ?2
  AND NOT EXISTS (SELECT 1 FROM reader_sync_outbox o WHERE o.account_id = k.account_id
                  AND o.entity_type = 'reading_progress' AND o.entity_id = ?2 AND o.status = 'PENDING')
)sql";

// Gives a copy of the value: the temporary from lock() lives until the end of the return
// statement, so the copy is made under the lock and nothing stays locked while the caller queries
// the database.
std::optional<std::string> open_reader_publication(const AppState& state) {
  if (!state.current_reader_publication) return std::nullopt;
  return *state.current_reader_publication->lock();
}

// The order of the tests is the precedence: 1 conflict, 2 rejections and 5 waiting events give
// "CONFLICT", and the same without the conflict gives "FAILED". "IDLE" needs all three at zero,
// which is why finish_sync_run may take it as the sign of a full success.
std::string finished_phase(std::int64_t conflicts, std::int64_t rejections, std::int64_t pending) {
  if (conflicts > 0) return "CONFLICT";
  if (rejections > 0) return "FAILED";
  if (pending > 0) return "PENDING";
  return "IDLE";
}

// Limits the value before narrowing, because a plain cast would wrap: 4294967296 would become 0
// and hide a huge count, and -1 would become 4294967295.
std::uint32_t count_field(std::int64_t n) {
  if (n <= 0) return 0;
  return n > std::int64_t{UINT32_MAX} ? UINT32_MAX : static_cast<std::uint32_t>(n);
}

std::string rejection_key(const RejectionGroup& g) { return g.error_key ? *g.error_key : "SYNC_REJECTED"; }

// Earlier first; times that do not parse fall back to their text, after every time that does.
bool rejected_earlier(const RejectionGroup& a, const RejectionGroup& b) {
  // Each test runs only when the ones before it left a tie, which keeps this a strict ordering as
  // std::min_element requires. Two texts that parse to the same instant count as equal even if
  // written differently, and go straight on to the key.
  const auto ta = parse_stored_time(a.earliest_rejected_at), tb = parse_stored_time(b.earliest_rejected_at);
  if (ta && tb && *ta != *tb) return *ta < *tb;
  if (ta.has_value() != tb.has_value()) return ta.has_value();
  // Reached with ta empty only when both times failed to parse, since the test above has already
  // settled the mixed case.
  if (!ta && a.earliest_rejected_at != b.earliest_rejected_at) return a.earliest_rejected_at < b.earliest_rejected_at;
  return rejection_key(a) < rejection_key(b);
}

}  // namespace

// One row arrives per error key, so the total is the sum of the group counts: 3 entities under one
// key and 2 under another give a total of 5 and two groups. A failed read returns the error and
// discards the rows gathered so far.
LibraryResult<PendingRejections> count_pending_rejections(LibraryDatabase& db, std::string_view account_id) {
  PendingRejections result;
  auto done = db.for_each_row(
      PENDING_REJECTIONS_SQL,
      [&](const Row& r) {
        result.total += r.integer(1);
        result.groups.push_back(RejectionGroup{r.optional_text(0), r.text(2)});
      },
      account_id);
  if (!done) return done.error();
  // The query sorts groups by their earliest created_at, so the front one is the oldest in the
  // column's own order. Without groups first_key stays empty, and finish_sync_run then writes no
  // error key, clearing an earlier one.
  if (!result.groups.empty()) result.first_key = result.groups.front().error_key.value_or("SYNC_REJECTED");
  return result;
}

LibraryResult<std::uint32_t> count_action_required_conflicts(LibraryDatabase& db, std::string_view account_id) {
  auto count = count_of(db, ACTION_REQUIRED_SQL, account_id);
  if (!count) return count.error();
  // COUNT(*) cannot be negative, so only the upper bound needs a limit before the cast.
  return static_cast<std::uint32_t>(std::min<std::int64_t>(*count, UINT32_MAX));
}

// run_sync_cycle calls this only after pending_wait has read the previous attempt time. Stamped
// any earlier, the new last_attempt_at would make the cycle wait out the three-second spacing
// after itself.
LibraryResult<void> mark_sync_started(const AppState& state, std::string_view account_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  // In the update branch a bare phase means the stored row's value and excluded means the row
  // offered for insertion. A new row has no earlier phase to keep, so it starts as 'SYNCING'.
  auto done = db->execute(
      "INSERT INTO reader_sync_runtime (account_id, phase, last_attempt_at, updated_at) VALUES (?1, 'SYNCING', ?2, ?2) "
      "ON CONFLICT (account_id) DO UPDATE SET "
      "phase = CASE WHEN phase = 'AWAITING_CONFIRMATION' THEN phase ELSE 'SYNCING' END, last_attempt_at = excluded.last_attempt_at, "
      "updated_at = excluded.updated_at",
      account_id, now_rfc3339_utc());
  if (!done) return done.error();
  return {};
}

// The WHERE clause is the guard: if the row is absent, or the summary or cursor is NULL, nothing
// is updated and the call still succeeds. Callers therefore can't tell from the result whether the
// phase changed.
LibraryResult<void> restore_awaiting_confirmation(const AppState& state, std::string_view account_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto done = db->execute(
      "UPDATE reader_sync_runtime SET phase = 'AWAITING_CONFIRMATION', updated_at = ?2 "
      "WHERE account_id = ?1 AND summary_json IS NOT NULL AND staged_cursor IS NOT NULL",
      account_id, now_rfc3339_utc());
  if (!done) return done.error();
  return {};
}

LibraryResult<void> store_sync_retry_state(const AppState& state, std::string_view account_id,
                                           std::string_view error_key, std::uint32_t retry_count,
                                           const std::optional<std::string>& next_retry_at) {
  // Only these two keys mean the server could not be reached; "SYNC_TIMEOUT", for example, gives
  // "RETRYING".
  const char* phase = error_key == "NETWORK_ERROR" || error_key == "SERVER_UNREACHABLE" ? "OFFLINE" : "RETRYING";
  auto db = open_connection(state);
  if (!db) return db.error();
  // The insert branch lets a failure be recorded even when mark_sync_started left no row. On an
  // existing row the attempt and success times are not named and so survive, while the retry time
  // is overwritten even when the caller passes none.
  auto done = db->execute(
      "INSERT INTO reader_sync_runtime (account_id, phase, retry_count, next_retry_at, last_error_key, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (account_id) DO UPDATE SET phase = excluded.phase, "
      "retry_count = excluded.retry_count, next_retry_at = excluded.next_retry_at, "
      "last_error_key = excluded.last_error_key, updated_at = excluded.updated_at",
      account_id, phase, static_cast<std::int64_t>(retry_count), next_retry_at, error_key, now_rfc3339_utc());
  if (!done) return done.error();
  return {};
}

LibraryResult<void> finish_sync_run(const AppState& state, std::string_view account_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  // The counts and the update share one write transaction, so the phase written belongs to the
  // state that was counted; an outbox event queued between separate steps could otherwise end up
  // under "IDLE".
  return with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    auto& c = tx.connection();
    auto pending = count_of(c, PENDING_EVENTS_SQL, account_id);
    if (!pending) return pending.error();
    auto conflicts = count_of(c, PENDING_CONFLICTS_SQL, account_id);
    if (!conflicts) return conflicts.error();
    auto rejections = count_pending_rejections(c, account_id);
    if (!rejections) return rejections.error();
    const std::string phase = finished_phase(*conflicts, rejections->total, *pending);
    // The rejection key is stored whatever the phase, so a row in "CONFLICT" can carry one too.
    // With no conflicts, no rejections and 4 waiting events, the row becomes "PENDING" with its
    // retry state and error key cleared, and last_success_at keeps its old value.
    auto updated = c.execute(
        "UPDATE reader_sync_runtime SET phase = ?2, retry_count = 0, next_retry_at = NULL, last_error_key = ?3, "
        "last_success_at = CASE WHEN ?2 = 'IDLE' THEN ?4 ELSE last_success_at END, updated_at = ?4 "
        "WHERE account_id = ?1",
        account_id, phase, rejections->first_key, now_rfc3339_utc());
    if (!updated) return updated.error();
    return {};
  });
}

// Only gathers the facts; the rules that turn them into a status sit in build_sync_status, which
// needs no database. A failing query ends the read with its error, so no status with partly filled
// counts is returned.
LibraryResult<ReaderSyncStatusDto> load_sync_status(const AppState& state) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto account = active_account_id(*db);
  if (!account) return account.error();
  if (!*account) return logged_out_sync_status();
  // Refers into account, which must stay alive and unmoved until the last query below.
  const std::string& account_id = **account;

  SyncStatusFacts facts;
  facts.account_id = account_id;
  auto runtime = db->query_optional(
      "SELECT phase, retry_count, next_retry_at, last_error_key, last_attempt_at, last_success_at, summary_json "
      "FROM reader_sync_runtime WHERE account_id = ?1",
      [](const Row& r) {
        // The aggregate is filled by position, so the SELECT list, these column indexes and the
        // field order of SyncRuntimeFacts have to change together.
        return SyncRuntimeFacts{r.text(0),          r.integer(1),       r.optional_text(2), r.optional_text(3),
                                r.optional_text(4), r.optional_text(5), r.optional_text(6)};
      },
      account_id);
  if (!runtime) return runtime.error();
  // An account without a row is no error: the optional stays empty and the status falls back to
  // its defaults.
  facts.runtime = std::move(*runtime);
  auto pending = count_of(*db, PENDING_EVENTS_SQL, account_id);
  if (!pending) return pending.error();
  facts.outbox_waiting = *pending;
  auto rejections = count_pending_rejections(*db, account_id);
  if (!rejections) return rejections.error();
  facts.rejected_needing_attention = rejections->total;
  facts.rejection_groups = std::move(rejections->groups);
  auto conflicts = count_of(*db, PENDING_CONFLICTS_SQL, account_id);
  if (!conflicts) return conflicts.error();
  facts.pending_conflicts = *conflicts;
  auto action_required = count_action_required_conflicts(*db, account_id);
  if (!action_required) return action_required.error();
  facts.action_required_conflicts = *action_required;
  // With no book open the count stays 0. The query also binds the publication id as ?2, which
  // count_of has no way to pass.
  if (const auto open = open_reader_publication(state)) {
    auto held = db->query_row(OPEN_BOOK_CONFLICTS_SQL, [](const Row& r) { return r.integer(0); }, account_id, *open);
    if (!held) return held.error();
    facts.open_book_conflicts = *held;
  }
  return build_sync_status(facts);
}

LibraryResult<bool> load_bootstrap_completed(const AppState& state, std::string_view account_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  // The comparison runs in SQL and comes back as 0 or 1. An account without a cursor row counts as
  // not completed.
  auto completed = db->query_optional("SELECT bootstrap_version > 0 FROM reader_sync_cursor WHERE account_id = ?1",
                                      [](const Row& r) { return r.integer(0) != 0; }, account_id);
  if (!completed) return completed.error();
  return completed->value_or(false);
}

ReaderSyncStatusDto build_sync_status(const SyncStatusFacts& facts) {
  ReaderSyncStatusDto status;
  status.account_id = facts.account_id;
  status.phase = "IDLE";
  if (facts.runtime) {
    const SyncRuntimeFacts& row = *facts.runtime;
    // The stored phase is taken as it is and not worked out again from the counts, so a change
    // queued after the last pass can show a pending count of 1 beside "IDLE" until the row is next
    // written.
    status.phase = row.phase;
    status.retry_count = count_field(row.retry_count);
    status.next_retry_at = row.next_retry_at;
    status.last_error_key = row.last_error_key;
    status.last_attempt_at = row.last_attempt_at;
    status.last_success_at = row.last_success_at;
    status.bootstrap_summary = read_stored_bootstrap_summary(row.bootstrap_summary_json);
  }
  // Negative inputs are raised to 0 first, because the overflow test below relies on it: INT64_MAX
  // - rejected would itself overflow for a negative rejected.
  const std::int64_t waiting = std::max<std::int64_t>(facts.outbox_waiting, 0);
  const std::int64_t rejected = std::max<std::int64_t>(facts.rejected_needing_attention, 0);
  // Rejected changes count as pending here, unlike in finish_sync_run: 3 waiting and 2 rejected
  // give 5. The test subtracts instead of adding, so it can't overflow, and a sum too large is
  // held at INT64_MAX, which count_field then lowers to 4294967295.
  status.pending_event_count = count_field(waiting > INT64_MAX - rejected ? INT64_MAX : waiting + rejected);
  status.pending_conflict_count = count_field(facts.pending_conflicts);
  status.action_required_conflict_count = count_field(facts.action_required_conflicts);
  status.open_book_conflict_count = count_field(facts.open_book_conflicts);
  // A key in the runtime row wins, so a network failure isn't masked by an older rejection. The
  // check for empty groups is needed because std::min_element would return the end iterator, which
  // must not be dereferenced.
  if (!status.last_error_key && rejected > 0 && !facts.rejection_groups.empty()) {
    // Compares parsed times instead of relying on the query's order. A group with the key
    // "FILENAME_CONFLICT" from 09:00 and one without a key from 08:00 the same day give
    // "SYNC_REJECTED".
    const auto oldest =
        std::min_element(facts.rejection_groups.begin(), facts.rejection_groups.end(), rejected_earlier);
    status.last_error_key = rejection_key(*oldest);
  }
  return status;
}

}  // namespace brelm
