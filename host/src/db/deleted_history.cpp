// History group, merge, discard and reset flag. Child sync entities of a publication ("<id>:...") are matched by a
// prefix comparison of the id, never as a LIKE pattern, so ids holding "%" or "_" match only themselves.
#include "db/deleted_history.hpp"

#include <boost/json.hpp>

#include <set>

#include "db/publication_removal.hpp"
#include "platform/clock.hpp"

namespace brelm {
namespace {

constexpr const char* MISSING_HISTORY = "待恢复的历史资料不存在";

// h: candidate rows, s: the row of ?1.
constexpr const char* GROUP_CONDITION =
    "h.source_file_name_key=s.source_file_name_key AND h.publication_type=s.publication_type"
    " AND h.format=s.format AND (h.publication_id=s.publication_id OR h.content_hash=s.content_hash)"
    " AND (h.account_id IS s.account_id OR h.account_id IS NULL)";

// The one history row whose position and cloud binding a merge uses. The position fields are
// optional, and restore_position needs all five of them.
struct BestRow {
  DeletedHistoryCloudBinding binding;
  std::optional<std::string> device_id, locator_json;
  std::optional<double> progression;
  std::optional<std::int64_t> revision;
  std::optional<std::string> updated_at;
};

// Text that is not a JSON array gives no ids. One item that is not a string discards the whole
// list, so ["a", 3] gives nothing rather than "a".
std::vector<std::string> parse_shelf_ids(const std::string& text) {
  std::vector<std::string> ids;
  boost::system::error_code ec;
  auto value = boost::json::parse(text, ec);
  if (ec || !value.is_array()) return ids;
  for (const auto& item : value.as_array()) {
    if (!item.is_string()) return {};
    ids.emplace_back(item.as_string());
  }
  return ids;
}

// Runs the statements in the order given, each with S as ?1 and O as ?2, and stops at the first
// error. Statements already run are not undone here; that is left to the caller's transaction.
LibraryResult<void> run_all(LibraryDatabase& db, std::initializer_list<const char*> statements, std::string_view s,
                            std::string_view o) {
  for (const char* sql : statements) {
    if (auto ok = db.execute(sql, s, o); !ok) return ok.error();
  }
  return {};
}

// Moves what older deletion O kept under its id onto S.
LibraryResult<void> move_older_copy(LibraryDatabase& db, std::string_view s, std::string_view o,
                                    const std::string& now) {
  // Each table is copied onto S before O's rows are deleted, so that order must hold. Where both
  // have a row, the totals are added (600 and 900 seconds give 1500), the first and last read
  // times widen, and S keeps its cover if it has one. Local components add up only for the same
  // device, day and epoch. The statistic epoch becomes the higher of the two. Pending activity
  // entries swap only their id prefix: with O "b1", "b1:x" becomes S followed by ":x". O's sync
  // metadata and conflicts are dropped, not moved.
  if (auto ok = run_all(
          db,
          {"UPDATE reader_note SET publication_id=?1 WHERE publication_id=?2",
           "INSERT INTO reading_statistic (publication_id, publication_type, format, title, author, total_seconds,"
           " session_count, first_read_at, last_read_at, cover_relative_path)"
           " SELECT ?1, publication_type, format, title, author, total_seconds, session_count, first_read_at,"
           " last_read_at, cover_relative_path FROM reading_statistic WHERE publication_id=?2 AND true"
           " ON CONFLICT(publication_id) DO UPDATE SET total_seconds=total_seconds+excluded.total_seconds,"
           " session_count=session_count+excluded.session_count,"
           " first_read_at=min(first_read_at, excluded.first_read_at),"
           " last_read_at=max(last_read_at, excluded.last_read_at),"
           " cover_relative_path=COALESCE(cover_relative_path, excluded.cover_relative_path)",
           "DELETE FROM reading_statistic WHERE publication_id=?2",
           "INSERT INTO reading_activity_day (publication_id, activity_date, total_seconds, session_count)"
           " SELECT ?1, activity_date, total_seconds, session_count FROM reading_activity_day"
           " WHERE publication_id=?2 AND true ON CONFLICT(publication_id, activity_date) DO UPDATE SET"
           " total_seconds=total_seconds+excluded.total_seconds, session_count=session_count+excluded.session_count",
           "DELETE FROM reading_activity_day WHERE publication_id=?2",
           "INSERT INTO reader_activity_local_component (publication_id, device_id, activity_date, history_epoch,"
           " total_seconds, session_count, first_read_at, last_read_at, updated_at)"
           " SELECT ?1, device_id, activity_date, history_epoch, total_seconds, session_count, first_read_at,"
           " last_read_at, updated_at FROM reader_activity_local_component WHERE publication_id=?2 AND true"
           " ON CONFLICT(publication_id, device_id, activity_date, history_epoch) DO UPDATE SET"
           " total_seconds=total_seconds+excluded.total_seconds, session_count=session_count+excluded.session_count,"
           " first_read_at=min(first_read_at, excluded.first_read_at),"
           " last_read_at=max(last_read_at, excluded.last_read_at), updated_at=max(updated_at, excluded.updated_at)",
           "DELETE FROM reader_activity_local_component WHERE publication_id=?2",
           "INSERT INTO reader_statistic_epoch (publication_id, history_epoch, updated_at)"
           " SELECT ?1, history_epoch, updated_at FROM reader_statistic_epoch WHERE publication_id=?2 AND true"
           " ON CONFLICT(publication_id) DO UPDATE SET history_epoch=max(history_epoch, excluded.history_epoch),"
           " updated_at=max(updated_at, excluded.updated_at)",
           "DELETE FROM reader_statistic_epoch WHERE publication_id=?2",
           "UPDATE reader_sync_outbox SET entity_id=?1"
           " WHERE entity_type='reading_progress' AND entity_id=?2 AND status='PENDING'",
           "UPDATE reader_sync_outbox SET entity_id=?1||substr(entity_id,length(?2)+1),"
           " payload_json=json_set(COALESCE(payload_json,'{}'),'$.publicationId',?1)"
           " WHERE entity_type='activity_component' AND status='PENDING'"
           " AND substr(entity_id,1,length(?2)+1)=?2||':'",
           "DELETE FROM reader_entity_sync_metadata WHERE (entity_id=?2"
           " OR substr(entity_id,1,length(?2)+1)=?2||':')",
           "DELETE FROM reader_account_entity_sync_metadata WHERE (entity_id=?2"
           " OR substr(entity_id,1,length(?2)+1)=?2||':')",
           "DELETE FROM reader_sync_conflict WHERE (entity_id=?2"
           " OR substr(entity_id,1,length(?2)+1)=?2||':')"},
          s, o);
      !ok)
    return ok.error();
  // Pending changes of the publication O itself are closed rather than renamed, so they do not
  // turn into changes of S. This stands apart from the list above because it binds O and the time
  // instead of S and O.
  auto rejected = db.execute(
      "UPDATE reader_sync_outbox SET status='REJECTED', last_error_key='MERGED_HISTORY', acknowledged_at=?2"
      " WHERE entity_type='publication' AND entity_id=?1 AND status='PENDING'",
      o, now);
  if (!rejected) return rejected.error();
  return {};
}

LibraryResult<void> restore_position(LibraryDatabase& db, std::string_view s, const BestRow& best) {
  // A position with a part missing is not used at all, and that is not an error.
  if (!best.device_id || !best.locator_json || !best.progression || !best.revision || !best.updated_at) return {};
  // An existing position is replaced only by a strictly newer one; on a tie it stays. julianday
  // compares instants rather than text, so 10:00+02:00 counts as older than 09:00Z on the same day
  // although it sorts after it as a string.
  auto written = db.execute(
      "INSERT INTO reading_progress (publication_id, device_id, locator_json, progression, revision, updated_at)"
      " VALUES (?1,?2,?3,?4,?5,?6) ON CONFLICT(publication_id) DO UPDATE SET device_id=excluded.device_id,"
      " locator_json=excluded.locator_json, progression=excluded.progression, revision=excluded.revision,"
      " updated_at=excluded.updated_at WHERE julianday(excluded.updated_at)>julianday(reading_progress.updated_at)",
      s, *best.device_id, *best.locator_json, *best.progression, *best.revision, *best.updated_at);
  if (!written) return written.error();
  return {};
}

LibraryResult<void> restore_shelves(LibraryDatabase& db, std::string_view s, const std::vector<std::string>& group,
                                    const std::string& now) {
  // Collects the shelves of the whole group, so a shelf named by several deletions is restored
  // once.
  std::set<std::string> shelves;
  for (const auto& id : group) {
    auto text = db.query_optional("SELECT shelf_ids_json FROM reader_deleted_publication_history"
                                  " WHERE publication_id=?1",
                                  [](const Row& row) { return row.text(0); }, id);
    if (!text) return text.error();
    // An id without a history row adds no shelves; this happens when the group is just the
    // requested id.
    if (*text)
      for (auto& shelf : parse_shelf_ids(**text)) shelves.insert(std::move(shelf));
  }
  for (const auto& shelf : shelves) {
    // Selecting from the shelf table means that a shelf deleted since then yields no row and is
    // skipped. A link that is already there, marked deleted or not, is made active and keeps its
    // creation time and sync version.
    auto added = db.execute(
        "INSERT INTO publication_shelf (publication_id, shelf_id, created_at, sync_version, is_deleted, updated_at)"
        " SELECT ?1, id, ?3, 1, 0, ?3 FROM shelf WHERE id=?2 AND is_deleted=0"
        " ON CONFLICT(publication_id, shelf_id) DO UPDATE SET is_deleted=0, updated_at=?3",
        s, shelf, now);
    if (!added) return added.error();
  }
  return {};
}

// The copy was removed while nobody was signed in, and the user has said this file is that book: it takes the
// copy's place in the binding its account kept. The binding keeps naming the content the account knew, so the first
// pass after that account signs in again sees the book changed and tells the account.
LibraryResult<void> rejoin_signed_out_binding(LibraryDatabase& db, std::string_view s, const std::string& cloud_id,
                                              const std::string& now) {
  // The history row names no account here, so bindings are found by cloud id alone. One is filled
  // only if its local side is empty, no account is active and its account does not already bind S
  // to something else. Matching no row is not an error.
  auto rejoined = db.execute(
      "UPDATE reader_publication_binding AS b SET local_publication_id=?1, updated_at=?3"
      " WHERE b.cloud_publication_id=?2 AND b.local_publication_id IS NULL"
      " AND NOT EXISTS (SELECT 1 FROM reader_account_cache WHERE is_active=1)"
      " AND NOT EXISTS (SELECT 1 FROM reader_publication_binding o WHERE o.account_id=b.account_id"
      "  AND o.local_publication_id=?1)",
      s, cloud_id, now);
  if (!rejoined) return rejoined.error();
  return {};
}

// Statistics and notes carry their own copy of the book's details, and rows moved from O still
// show O's. Both are rewritten from the publication row. A user title or author wins unless it is
// NULL or empty: title "A" with user title "B" gives "B", with user title "" it gives "A". A
// missing author becomes an empty text.
LibraryResult<void> align_copies(LibraryDatabase& db, std::string_view s) {
  for (const char* sql :
                 {"UPDATE reading_statistic SET (publication_type, format, title, author, cover_relative_path) ="
                  " (SELECT publication_type, format,"
                  " CASE WHEN user_title IS NOT NULL AND user_title<>'' THEN user_title ELSE title END,"
                  " CASE WHEN user_author IS NOT NULL AND user_author<>'' THEN user_author ELSE COALESCE(author,'')"
                  " END, cover_relative_path FROM publication WHERE id=?1) WHERE publication_id=?1",
                  "UPDATE reader_note SET (publication_type, format, publication_title, publication_author) ="
                  " (SELECT publication_type, format,"
                  " CASE WHEN user_title IS NOT NULL AND user_title<>'' THEN user_title ELSE title END,"
                  " CASE WHEN user_author IS NOT NULL AND user_author<>'' THEN user_author ELSE COALESCE(author,'')"
                  " END FROM publication WHERE id=?1) WHERE publication_id=?1"}) {
    if (auto ok = db.execute(sql, s); !ok) return ok.error();
  }
  return {};
}

}  // namespace

// Rows belong together when file name key, type and format agree and either the id or the content
// hash is the same. The account test is not symmetric: a row saved under an account also gathers
// rows without one, but a row without an account gathers only others without one. The merge and
// the discard both rely on this list.
LibraryResult<std::vector<std::string>> list_deleted_history_group(LibraryDatabase& db,
                                                                   std::string_view publication_id) {
  // The requested id comes first, then the others from the latest deletion to the earliest.
  auto ids = db.query_rows(std::string("SELECT h.publication_id FROM reader_deleted_publication_history h"
                                       " JOIN reader_deleted_publication_history s ON s.publication_id=?1 AND ") +
                               GROUP_CONDITION +
                               " ORDER BY CASE WHEN h.publication_id=?1 THEN 0 ELSE 1 END, h.deleted_at DESC",
                           [](const Row& row) { return row.text(0); }, publication_id);
  if (!ids) return ids.error();
  // An id without history still yields a group of itself, so callers never get an empty list.
  if (ids->empty()) ids->emplace_back(publication_id);
  return ids;
}

// Works inside the caller's transaction and does not commit; after an error the caller must roll
// back, since earlier steps may already have written. The history rows are the source for the
// position, the shelves and the binding, so they are deleted last.
LibraryResult<DeletedHistoryCloudBinding> merge_deleted_history_in(WriteTransaction& tx,
                                                                   std::string_view publication_id,
                                                                   const ApplyDeferredStagedChanges& apply) {
  LibraryDatabase& db = tx.connection();
  auto group = list_deleted_history_group(db, publication_id);
  if (!group) return group.error();
  // Picks the row with the newest position in the whole group, which need not be the requested
  // id's. Rows without a position time sort last, and ties go to the latest deletion. The binding
  // comes from the same row, so if an older deletion was read more recently, its account and cloud
  // id are the ones used and returned.
  auto best = db.query_row(
      std::string("SELECT account_id, cloud_publication_id, progress_device_id, progress_locator_json,"
                  " progress_progression, progress_revision, progress_updated_at"
                  " FROM reader_deleted_publication_history WHERE publication_id IN"
                  " (SELECT h.publication_id FROM reader_deleted_publication_history h"
                  " JOIN reader_deleted_publication_history s ON s.publication_id=?1 AND ") +
          GROUP_CONDITION +
          ") ORDER BY julianday(progress_updated_at) DESC NULLS LAST, deleted_at DESC LIMIT 1",
      [](const Row& row) {
        return BestRow{{row.optional_text(0), row.optional_text(1)}, row.optional_text(2), row.optional_text(3),
                       row.optional_real(4), row.optional_integer(5), row.optional_text(6)};
      },
      publication_id);
  if (!best) return best.error();
  if (auto ok = restore_position(db, publication_id, *best); !ok) return ok.error();
  const std::string now = now_rfc3339_utc();
  if (auto ok = restore_shelves(db, publication_id, *group, now); !ok) return ok.error();
  // Only the error matters here, not the value. The subselects in align_copies take their values
  // from this publication row and would give NULLs without it.
  auto exists = db.query_row("SELECT 1 FROM publication WHERE id=?1", [](const Row&) { return true; }, publication_id);
  if (!exists) return exists.error();
  for (const auto& other : *group) {
    // Moving an id onto itself would double its totals and then delete the very rows just written.
    if (other == publication_id) continue;
    if (auto ok = move_older_copy(db, publication_id, other, now); !ok) return ok.error();
  }
  if (auto ok = align_copies(db, publication_id); !ok) return ok.error();
  // The two cases exclude each other: a cloud id without an account is rejoined here, and one with
  // an account goes to the callback below. Without a cloud id neither runs.
  if (!best->binding.account_id && best->binding.cloud_publication_id) {
    if (auto ok = rejoin_signed_out_binding(db, publication_id, *best->binding.cloud_publication_id, now); !ok)
      return ok.error();
  }
  // The callback may be empty, in which case the staged changes are left alone. It runs after the
  // data has been moved and aligned, so it sees the merged state.
  if (apply && best->binding.account_id && best->binding.cloud_publication_id) {
    if (auto ok = apply(tx, *best->binding.account_id, *best->binding.cloud_publication_id); !ok) return ok.error();
  }
  // The whole group goes, not just the requested row, so an older deletion cannot be merged a
  // second time and add its totals again.
  for (const auto& id : *group) {
    if (auto ok = db.execute("DELETE FROM reader_deleted_publication_history WHERE publication_id=?1", id); !ok)
      return ok.error();
  }
  return best->binding;
}

// Gives merge_deleted_history_in a connection and transaction of its own. The binding is returned
// only once the commit has succeeded.
LibraryResult<DeletedHistoryCloudBinding> merge_deleted_history(const AppState& state, std::string_view publication_id,
                                                                const ApplyDeferredStagedChanges& apply) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto tx = db->begin_immediate();
  if (!tx) return tx.error();
  auto binding = merge_deleted_history_in(*tx, publication_id, apply);
  if (!binding) return binding.error();
  if (auto ok = tx->commit(); !ok) return ok.error();
  return binding;
}

// Reads the row of exactly this id and ignores the group, so the binding can differ from the one a
// merge would choose.
LibraryResult<DeletedHistoryCloudBinding> get_deleted_history_cloud_binding(const AppState& state,
                                                                            std::string_view publication_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto row = db->query_optional(
      "SELECT account_id, cloud_publication_id FROM reader_deleted_publication_history WHERE publication_id=?1",
      [](const Row& r) { return DeletedHistoryCloudBinding{r.optional_text(0), r.optional_text(1)}; },
      publication_id);
  if (!row) return row.error();
  // Unlike the group list, which falls back to the id itself, a missing row is an error here.
  if (!*row) return LibraryError::other(MISSING_HISTORY);
  return **row;
}

LibraryResult<DeletedHistoryCloudBinding> discard_deleted_history(const AppState& state,
                                                                  std::string_view publication_id) {
  // Read before anything is deleted, because the row that holds the binding is removed below. It
  // also ends the call early when there is no history for this id.
  auto binding = get_deleted_history_cloud_binding(state, publication_id);
  if (!binding) return binding.error();
  auto db = open_connection(state);
  if (!db) return db.error();
  auto group = list_deleted_history_group(*db, publication_id);
  if (!group) return group.error();
  // The purge, the outbox and the history rows of every group member share one write transaction,
  // so an error part way does not leave a half-discarded group.
  auto done = with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    for (const auto& id : *group) {
      if (auto ok = purge_publication_reading_data(tx, id); !ok) return ok.error();
      // Removes entries in any status, unlike the merge, which rewrites only pending ones. With id
      // "b1" the first three characters must be "b1:", so "b1:x" matches and "b10:x" does not.
      if (auto ok = tx->execute("DELETE FROM reader_sync_outbox WHERE entity_id=?1"
                                " OR substr(entity_id,1,length(?1)+1)=?1||':'",
                                id);
          !ok)
        return ok.error();
      if (auto ok = tx->execute("DELETE FROM reader_deleted_publication_history WHERE publication_id=?1", id); !ok)
        return ok.error();
    }
    return {};
  });
  if (!done) return done.error();
  return binding;
}

// Stores the flag only; no reading data is removed here.
LibraryResult<void> set_reset_reading_history(const AppState& state, std::string_view publication_id, bool reset,
                                              const SyncChangeHooks& hooks) {
  auto db = open_connection(state);
  if (!db) return db.error();
  return with_write_transaction(*db, [&](WriteTransaction& tx) -> LibraryResult<void> {
    if (auto ok = tx->execute("UPDATE publication SET reset_reading_history=?2 WHERE id=?1", publication_id, reset);
        !ok)
      return ok.error();
    // The change is recorded in the same transaction as the flag, and its result is the result of
    // the callback, so a failed recording fails the whole call.
    return hooks.publication_change(tx, publication_id, "publication", publication_id, "upsert", std::nullopt);
  });
}

}  // namespace brelm
