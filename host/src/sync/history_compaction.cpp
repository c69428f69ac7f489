// Pre-push locator repair, hold-back of unsendable positions and notes, and the daily clean-up of sync history.
#include "sync/history_compaction.hpp"

#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "core/json/json_text.hpp"
#include "db/library_database.hpp"
#include "platform/clock.hpp"
#include "sync/sync_locator.hpp"
#include "sync/sync_time.hpp"

namespace brelm {
namespace {

// Deleting more than this many events in one pass would hold the write lock too long; the rest waits for the next.
constexpr std::int64_t MAX_EVENTS_DELETED = 4000;

// Whether a stored locator waits for relocation; text that is not JSON does not count here.
#define BRELM_LOCATOR_FLAGGED \
  "CASE WHEN json_valid(locator_json) THEN json_extract(locator_json, '$.relocationRequired') = 1 ELSE 0 END"

// Flagged rows whose publication is bound to a READY cloud file of the same content, with their snapshot.
#define BRELM_REPAIRABLE_ROWS(table, id)                                                                     \
  "SELECT t." id ", t.publication_id, t.updated_at, m.acknowledged_snapshot_json FROM " table " t "          \
  "JOIN reader_account_entity_sync_metadata m ON m.account_id = ?1 AND m.entity_type = ?2 "                 \
  "AND m.entity_id = t." id " JOIN publication p ON p.id = t.publication_id "                               \
  "JOIN asset a ON a.id = p.source_asset_id "                                                               \
  "JOIN reader_publication_binding b ON b.account_id = ?1 AND b.local_publication_id = p.id "               \
  "JOIN reader_cloud_publication_cache c ON c.account_id = ?1 AND c.cloud_publication_id = "                \
  "b.cloud_publication_id AND c.content_hash = a.content_hash AND c.cloud_file_state = 'READY' "            \
  "WHERE " BRELM_LOCATOR_FLAGGED

// `select_sql` takes the account as ?1 and `entity_type` as ?2, and its four columns must stay in
// the order in which `repair_kind` reads them into a `FlaggedRow`. `update_sql` takes the row's id
// as ?1 and the new locator as ?2.
struct RelocatableKind {
  const char* entity_type;
  const char* select_sql;
  const char* update_sql;
  bool has_target_type;
};

// A reading position is keyed by its publication, so both id columns of its rows hold the same
// value. A note has its own id, and its table name differs from the entity type the sync tables
// use.
constexpr RelocatableKind KINDS[] = {
    {"reading_progress", BRELM_REPAIRABLE_ROWS("reading_progress", "publication_id"),
     "UPDATE reading_progress SET locator_json = ?2 WHERE publication_id = ?1", false},
    {"annotation", BRELM_REPAIRABLE_ROWS("reader_note", "id"), "UPDATE reader_note SET locator_json = ?2 WHERE id = ?1",
     true},
};

// Takes back upserts that are not prepared yet; deletes and events with a prepared payload or
// mutation stay queued. The flag is read from the locator as stored at that moment, so this has to
// run after the repair.
constexpr const char* HOLD_BACK_SQL =
    "UPDATE reader_sync_outbox SET status = 'REJECTED', last_error_key = 'LOCAL_LOCATION_PENDING' "
    "WHERE account_id = ?1 AND status = 'PENDING' AND operation = 'upsert' "
    "AND prepared_payload_json IS NULL AND prepared_mutation_json IS NULL AND ("
    "(entity_type = 'reading_progress' AND entity_id IN (SELECT publication_id FROM reading_progress WHERE "
    BRELM_LOCATOR_FLAGGED ")) OR (entity_type = 'annotation' AND entity_id IN (SELECT id FROM reader_note WHERE "
    BRELM_LOCATOR_FLAGGED ")))";

#undef BRELM_REPAIRABLE_ROWS
#undef BRELM_LOCATOR_FLAGGED

struct FlaggedRow {
  std::string id, publication_id, updated_at;
  std::optional<std::string> snapshot_json;
};

// The acknowledged locator normalised again, when the row is exactly the acknowledged one; none to leave it.
std::optional<std::string> repaired_locator(LibraryDatabase& db, std::string_view account, const RelocatableKind& kind,
                                            const FlaggedRow& row) {
  if (!row.snapshot_json) return std::nullopt;
  auto snapshot = parse_json_strict(*row.snapshot_json);
  if (!snapshot) return std::nullopt;
  auto local = parse_timestamp_millis(row.updated_at);
  // A row without a usable time cannot be shown to equal the acknowledged one, so it stays
  // flagged.
  if (!local || *local <= 0) return std::nullopt;
  auto remote = remote_occurred_at_millis(*snapshot);
  // Equal times stand for an unedited row. With 1700000000001 locally and 1700000000000 in the
  // snapshot the row is left alone, because the acknowledged locator would overwrite a later local
  // one.
  if (!remote || *remote != *local) return std::nullopt;
  const auto* object = snapshot->if_object();
  const auto* locator = object ? object->if_contains("locator") : nullptr;
  if (!locator) return std::nullopt;
  std::optional<std::string> target;
  if (kind.has_target_type)
    if (const auto* t = object->if_contains("targetType"); t && t->is_string()) target = std::string(t->get_string());
  const auto* progression = object->if_contains("progression");
  const double value = progression && progression->is_number() ? progression->to_number<double>() : 0.0;
  auto normalized = normalize_locator_for_sync(db, account, row.publication_id, target, to_json_text(*locator), value);
  // A locator that cannot be normalised costs just this row its repair; the pass goes on.
  if (!normalized) return std::nullopt;
  return normalized->text;
}

// The rows are read in full before the first update. The update leaves `updated_at` alone, so a
// repaired row still carries the acknowledged time and does not look like a new local edit.
LibraryResult<void> repair_kind(LibraryDatabase& db, std::string_view account, const RelocatableKind& kind) {
  auto rows = db.query_rows(
      kind.select_sql,
      [](const Row& r) { return FlaggedRow{r.text(0), r.text(1), r.text(2), r.optional_text(3)}; }, account,
      kind.entity_type);
  if (!rows) return rows.error();
  for (const auto& row : *rows) {
    auto locator = repaired_locator(db, account, kind, row);
    if (!locator) continue;
    auto written = db.execute(kind.update_sql, row.id, *locator);
    if (!written) return written.error();
    // The need for relocation is also recorded outside the locator, so both are changed in the
    // caller's one transaction.
    auto cleared = db.execute(
        "UPDATE reader_entity_sync_metadata SET relocation_required = 0 WHERE entity_type = ?1 AND entity_id = ?2",
        kind.entity_type, row.id);
    if (!cleared) return cleared.error();
  }
  return {};
}

LibraryResult<void> hold_back_unsendable(LibraryDatabase& db, std::string_view account) {
  auto held = db.execute(HOLD_BACK_SQL, account);
  if (!held) return held.error();
  return {};
}

// The newest conflict of an entity by `server_seq` stays, whatever its status or age. With
// conflicts at 5, 8 and 9, the one at 9 stays, and 5 and 8 go if they were resolved more than
// seven days ago. A missing `resolved_at` makes the comparison NULL, which keeps the row.
constexpr const char* DELETE_CONFLICTS_SQL = R"sql(
DELETE FROM reader_sync_conflict WHERE conflict_id IN (
  SELECT conflict_id FROM (
    SELECT conflict_id, status, resolved_at,
           ROW_NUMBER() OVER (PARTITION BY entity_type, entity_id ORDER BY server_seq DESC, created_at DESC) AS rank
    FROM reader_sync_conflict WHERE account_id = ?1)
  WHERE rank > 1 AND status = 'RESOLVED' AND julianday(resolved_at) < julianday('now', '-7 days'))
)sql";

// Ranks are counted per entity, status and error key, so the latest ACK and the latest rejection
// for each reason survive at any age. Events that a conflict or a recovery record still names are
// kept. Of the rest the oldest go first, up to ?2.
constexpr const char* DELETE_EVENTS_SQL = R"sql(
DELETE FROM reader_sync_outbox WHERE event_id IN (
  SELECT event_id FROM (
    SELECT event_id, status, created_at,
           ROW_NUMBER() OVER (PARTITION BY entity_type, entity_id, status, COALESCE(last_error_key, '')
                              ORDER BY local_revision DESC, device_sequence DESC, created_at DESC) AS rank
    FROM reader_sync_outbox WHERE account_id = ?1) e
  WHERE e.rank > 1 AND e.status IN ('ACK', 'REJECTED') AND julianday(e.created_at) < julianday('now', '-7 days')
    AND NOT EXISTS (SELECT 1 FROM reader_sync_conflict k WHERE k.resolution_event_id = e.event_id)
    AND NOT EXISTS (SELECT 1 FROM reader_sync_resolution_recovery r
                    WHERE r.rejected_event_id = e.event_id OR r.recovery_event_id = e.event_id)
  ORDER BY e.created_at ASC LIMIT ?2)
)sql";

// Conflicts go before events: an event held back just by a conflict deleted here can then go in
// the same pass.
LibraryResult<void> clean_up_history(LibraryDatabase& db, std::string_view account) {
  const std::string key = "sync_compaction:" + std::string(account);
  // The first ten characters of an RFC 3339 time are its date, here in UTC.
  const std::string today = format_rfc3339_utc(now()).substr(0, 10);
  auto marker = db.query_optional("SELECT value_json FROM app_setting WHERE setting_key = ?1",
                                  [](const Row& r) { return r.text(0); }, key);
  if (!marker) return marker.error();
  if (*marker && **marker == today) return {};
  if (auto conflicts = db.execute(DELETE_CONFLICTS_SQL, account); !conflicts) return conflicts.error();
  auto deleted = db.execute(DELETE_EVENTS_SQL, account, MAX_EVENTS_DELETED);
  if (!deleted) return deleted.error();
  // A full batch may have left more behind, so the day is not marked and the next pass continues:
  // 4000 deleted events return here, 3999 go on to write the marker.
  if (*deleted >= MAX_EVENTS_DELETED) return {};
  // The marker holds the bare date, not JSON: nothing reads it but this clean-up.
  auto written = db.execute(
      "INSERT INTO app_setting (setting_key, value_json, updated_at) VALUES (?1, ?2, ?2) "
      "ON CONFLICT (setting_key) DO UPDATE SET value_json = excluded.value_json, updated_at = excluded.updated_at",
      key, today);
  if (!written) return written.error();
  return {};
}

}  // namespace

LibraryResult<void> repair_locators_and_compact_history(const AppState& state, std::string_view account_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  return with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    auto& c = tx.connection();
    // The repair has to come before the hold-back, or the pending change of a position that can be
    // restored now would be rejected as still waiting.
    for (const auto& kind : KINDS)
      if (auto repaired = repair_kind(c, account_id, kind); !repaired) return repaired.error();
    if (auto held = hold_back_unsendable(c, account_id); !held) return held.error();
    return clean_up_history(c, account_id);
  });
}

}  // namespace brelm
