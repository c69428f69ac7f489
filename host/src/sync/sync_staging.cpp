// Parked remote changes: writing, listing and removing staging rows, and the pull cursor read.
#include "sync/sync_staging.hpp"

#include <boost/json.hpp>

#include "core/json/json_text.hpp"

namespace brelm {

// The conflict branch compares neither sequence nor version: the change written last wins, even
// over a row with a higher `server_seq`.
LibraryResult<void> upsert_staged_change(LibraryDatabase& db, std::string_view account_id, const RemoteChange& change) {
  auto written = db.execute(
      "INSERT INTO reader_sync_staging (account_id, server_seq, entity_type, entity_id, operation, entity_version, "
      "snapshot_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (account_id, entity_type, entity_id) DO UPDATE "
      "SET server_seq = excluded.server_seq, operation = excluded.operation, entity_version = "
      "excluded.entity_version, snapshot_json = excluded.snapshot_json",
      account_id, change.server_seq, change.entity_type, change.entity_id, change.operation, change.entity_version,
      boost::json::serialize(change.snapshot));
  if (!written) return written.error();
  return {};
}

namespace {

// Reads staged rows (server_seq, entity_type, entity_id, operation, entity_version, snapshot_json) back as the
// changes they stand for; a stored snapshot that is not JSON stops the reading.
struct StagedRowReader {
  std::vector<RemoteChange> changes;
  std::optional<LibraryError> broken;

  void operator()(const Row& r) {
    // The callback cannot stop the walk, so the rows after a broken one still arrive here;
    // skipping them keeps the first error as the one reported.
    if (broken) return;
    auto snapshot = parse_json_strict(r.text_view(5));
    if (!snapshot) {
      broken = LibraryError::database("staged snapshot is not JSON: " + snapshot.error());
      return;
    }
    changes.push_back(RemoteChange{r.integer(0), r.text(1), r.text(2), r.text(3), r.integer(4), std::move(*snapshot)});
  }
};

}  // namespace

LibraryResult<std::vector<RemoteChange>> list_staged_changes(LibraryDatabase& db, std::string_view account_id) {
  StagedRowReader reader;
  auto listed = db.for_each_row(
      "SELECT server_seq, entity_type, entity_id, operation, entity_version, snapshot_json FROM reader_sync_staging "
      "WHERE account_id = ?1 ORDER BY server_seq, entity_type, entity_id",
      [&](const Row& r) { reader(r); }, account_id);
  if (!listed) return listed.error();
  // The walk itself succeeds when a snapshot does not parse, so this second check is what keeps a
  // shortened list from passing as complete.
  if (reader.broken) return *reader.broken;
  return std::move(reader.changes);
}

// A batch holds rows of one rank only, so fewer than `limit` rows does not mean the end; only an
// empty batch does. To go on, the caller sets `after` to the rank and key of the last row it got,
// with `started` true. For example, after SHELF row "b" at sequence 40 (rank 1), the next call
// reads the SHELF rows beyond that key and, finding none, moves on to RELATION from its beginning.
LibraryResult<std::vector<RemoteChange>> next_staged_changes(LibraryDatabase& db, std::string_view account_id,
                                                             const StagedChangeKey& after, std::int64_t limit) {
  // One kind at a time (an empty ?7 stands for every kind outside the known ones), walked along the sequence index
  // from where the last reading stopped ("+" keeps the planner off the key index, which would sort the whole kind
  // for every reading).
  constexpr const char* SQL = R"sql(
SELECT server_seq, entity_type, entity_id, operation, entity_version, snapshot_json FROM reader_sync_staging
WHERE account_id = ?1
  AND (CASE WHEN ?7 = '' THEN +entity_type NOT IN ('PUBLICATION', 'SHELF', 'RELATION', 'PROGRESS', 'ANNOTATION',
                                                   'ACTIVITY', 'PREFERENCE')
            ELSE +entity_type = ?7 END)
  AND (?2 = 0 OR (server_seq >= ?3 AND (server_seq > ?3 OR entity_type > ?4
                                        OR (entity_type = ?4 AND entity_id > ?5))))
ORDER BY server_seq, entity_type, entity_id LIMIT ?6
)sql";
  static constexpr const char* KINDS[] = {"PUBLICATION", "SHELF",    "RELATION",  "PROGRESS",
                                          "ANNOTATION",  "ACTIVITY", "PREFERENCE"};
  StagedRowReader reader;
  // Ranks 0 to 6 index KINDS and 7 takes the remaining kinds. The loop passes over empty ranks and
  // stops at the first that yields rows; a rank above 7 gives an empty batch at once.
  for (std::uint8_t rank = after.rank; rank <= 7 && reader.changes.empty(); ++rank) {
    // The resume key holds only for the rank it was read in. Each later rank starts from its
    // lowest sequence: had PUBLICATION stopped at 90, a SHELF row at 12 would otherwise be
    // skipped.
    const std::int64_t resume = rank == after.rank && after.started ? 1 : 0;
    auto listed = db.for_each_row(
        SQL, [&](const Row& r) { reader(r); }, account_id, resume, after.server_seq, after.entity_type,
        after.entity_id, limit, rank < 7 ? KINDS[rank] : "");
    if (!listed) return listed.error();
    if (reader.broken) return *reader.broken;
  }
  return std::move(reader.changes);
}

// Ids come in no set order, but none twice, since the table keeps one row per account, kind and
// id.
LibraryResult<std::vector<std::string>> list_staged_entity_ids(LibraryDatabase& db, std::string_view account_id,
                                                               std::string_view entity_type) {
  return db.query_rows("SELECT entity_id FROM reader_sync_staging WHERE account_id = ?1 AND entity_type = ?2",
                       [](const Row& r) { return r.text(0); }, account_id, entity_type);
}

LibraryResult<std::optional<std::pair<std::int64_t, std::int64_t>>> load_staged_version(LibraryDatabase& db,
                                                                                        std::string_view account_id,
                                                                                        std::string_view entity_type,
                                                                                        std::string_view entity_id) {
  return db.query_optional(
      "SELECT entity_version, server_seq FROM reader_sync_staging WHERE account_id = ?1 AND entity_type = ?2 "
      "AND entity_id = ?3",
      [](const Row& r) { return std::pair{r.integer(0), r.integer(1)}; }, account_id, entity_type, entity_id);
}

// Matches on the key alone, not on sequence or version, so it removes whatever change the row
// holds by now, including a newer one that replaced `change`. Finding no row is a success too.
LibraryResult<void> delete_staged_change(LibraryDatabase& db, std::string_view account_id, const RemoteChange& change) {
  auto deleted = db.execute(
      "DELETE FROM reader_sync_staging WHERE account_id = ?1 AND entity_type = ?2 AND entity_id = ?3", account_id,
      change.entity_type, change.entity_id);
  if (!deleted) return deleted.error();
  return {};
}

// Reads through a connection of its own, so a cursor moved inside a caller's open transaction does
// not show here until that transaction commits.
LibraryResult<std::int64_t> load_sync_cursor(const AppState& state, std::string_view account_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto cursor = db->query_optional("SELECT cursor FROM reader_sync_cursor WHERE account_id = ?1",
                                   [](const Row& r) { return r.integer(0); }, account_id);
  if (!cursor) return cursor.error();
  return cursor->value_or(0);
}

}  // namespace brelm
