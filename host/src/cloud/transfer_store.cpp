// Store operations of the transfer tasks and the lookups the transfer code makes into the library, binding,
// catalogue and sync tables (see transfer_store.hpp).
#include "cloud/transfer_store.hpp"

#include <algorithm>
#include <boost/json.hpp>

#include "account/account_cache.hpp"
#include "platform/clock.hpp"

namespace brelm {

namespace {

// Wraps a fixed key instead of a sentence, so callers can tell one refusal from another by
// comparing strings.
LibraryError keyed(const char* key) { return LibraryError::other(key); }

// Takes the whole result of `execute`, so a database failure keeps its own error and only a
// successful statement with the wrong row count becomes a conflict. Pausing a task that is already
// COMPLETED, for example, runs without error but changes 0 rows, and 0 is not 1.
LibraryResult<void> expect_one_row(const LibraryResult<std::int64_t>& changed) {
  if (!changed) return changed.error();
  if (*changed != 1) return keyed(TRANSFER_STATE_CONFLICT);
  return {};
}

// For statements whose row count carries no news. The arguments are bound in the order given, so
// the first one is ?1; a caller that reorders them must renumber the SQL as well.
template <class... Args>
LibraryResult<void> run_write(const AppState& state, std::string_view sql, const Args&... args) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto changed = db->execute(sql, args...);
  if (!changed) return changed.error();
  return {};
}

// The counterpart of `run_write` for state changes that may be refused. The WHERE clause of the
// statement must name both the task and the states it may leave, because the row count is the sole
// sign of a refusal. Test and change happen in one statement, so no other writer can slip in
// between them as it could between a SELECT and an UPDATE.
template <class... Args>
LibraryResult<void> run_guarded(const AppState& state, std::string_view sql, const Args&... args) {
  auto db = open_connection(state);
  if (!db) return db.error();
  return expect_one_row(db->execute(sql, args...));
}

}  // namespace

// Boost.JSON objects keep their insertion order, so the order of the assignments below is the
// order of the output. An empty list gives an empty array, not null.
boost::json::value transfer_tasks_json(const std::vector<ReaderTransferTaskDto>& tasks) {
  boost::json::array out;
  for (const auto& t : tasks) {
    boost::json::object o;
    o["taskId"] = t.task_id;
    o["cloudPublicationId"] = t.cloud_publication_id;
    o["direction"] = t.direction;
    o["state"] = t.state;
    o["bytesTotal"] = t.bytes_total;
    o["bytesCompleted"] = t.bytes_completed;
    o["errorKey"] = t.error_key ? boost::json::value(*t.error_key) : boost::json::value(nullptr);
    o["updatedAt"] = t.updated_at;
    out.push_back(std::move(o));
  }
  return out;
}

// Finished and failed tasks are listed too, as the query has no condition on the state. The writes
// in this file that change a task also renew `updated_at`, so a task that makes progress moves to
// the front of the list.
LibraryResult<std::vector<ReaderTransferTaskDto>> list_transfer_tasks(const AppState& state) {
  auto account = load_active_account_id(state);
  if (!account) return account.error();
  // Having no active account is a normal condition here and gives an empty list, whereas
  // `require_transfer_account` turns the same condition into an error.
  if (!*account) return std::vector<ReaderTransferTaskDto>{};
  auto db = open_connection(state);
  if (!db) return db.error();
  return db->query_rows(
      "SELECT task_id, cloud_publication_id, direction, state, bytes_total, bytes_completed, error_key, updated_at "
      "FROM reader_transfer_task WHERE account_id = ?1 ORDER BY updated_at DESC",
      [](const Row& r) {
        // The byte counts are signed in the database and unsigned in the record. Clamping comes
        // before the cast: a stored -1 becomes 0, where a bare cast would show
        // 18446744073709551615 bytes.
        return ReaderTransferTaskDto{r.text(0),
                                     r.text(1),
                                     r.text(2),
                                     r.text(3),
                                     static_cast<std::uint64_t>(std::max<std::int64_t>(0, r.integer(4))),
                                     static_cast<std::uint64_t>(std::max<std::int64_t>(0, r.integer(5))),
                                     r.optional_text(6),
                                     r.text(7)};
      },
      **account);
}

// Looks the task up by its id alone, without an account check. The result type has no empty value
// for an unknown task, unlike the lookups built on `query_optional`.
LibraryResult<std::string> load_transfer_state(const AppState& state, std::string_view task_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  return db->query_row("SELECT state FROM reader_transfer_task WHERE task_id = ?1",
                       [](const Row& r) { return r.text(0); }, task_id);
}

// Returns the task id with its state, so the caller can tell a task to resume from one already
// under way; an empty optional means there is none to reuse. Example: download A failed at 10:00
// and download B completed at 11:00. A is in ERROR but has a newer sibling, and B is not open, so
// the result is empty and A is not revived. For uploads the newer-sibling condition does not
// apply, and the latest open one is taken.
LibraryResult<std::optional<std::pair<std::string, std::string>>> find_open_transfer_task(
    const AppState& state, std::string_view account_id, std::string_view cloud_publication_id,
    std::string_view direction) {
  auto db = open_connection(state);
  if (!db) return db.error();
  // An ERROR download is still open (a new start resumes it); an ERROR upload is not. Only the newest download of
  // a publication is ever reused, whatever the newer one's state.
  return db->query_optional(
      "SELECT t.task_id, t.state FROM reader_transfer_task t "
      "WHERE t.account_id = ?1 AND t.cloud_publication_id = ?2 AND t.direction = ?3 "
      "AND (t.state IN ('PENDING', 'RUNNING', 'PAUSED') OR (t.direction = 'DOWNLOAD' AND t.state = 'ERROR')) "
      "AND (t.direction <> 'DOWNLOAD' OR NOT EXISTS (SELECT 1 FROM reader_transfer_task n "
      "  WHERE n.account_id = t.account_id AND n.cloud_publication_id = t.cloud_publication_id "
      "  AND n.direction = 'DOWNLOAD' AND n.task_id <> t.task_id AND n.created_at > t.created_at)) "
      "ORDER BY t.created_at DESC LIMIT 1",
      [](const Row& r) { return std::pair<std::string, std::string>(r.text(0), r.text(1)); }, account_id,
      cloud_publication_id, direction);
}

// Adds the row as PENDING with 0 bytes completed. The upload id and the error key are not set
// here; `store_upload_id` and the state changes fill them later.
LibraryResult<void> insert_transfer_task(const AppState& state, const NewTransferTask& t) {
  // The clock is read once and bound as ?7 for both time columns, so a new task has equal creation
  // and update times. `created_at` is what `find_open_transfer_task` later compares to find the
  // newest download.
  const std::string now = now_rfc3339_utc();
  // PENDING and 0 are literals in the SQL, so from there on the parameter numbers no longer match
  // the column positions. A new column needs its place checked in the column list, the VALUES list
  // and the arguments.
  return run_write(state,
                   "INSERT INTO reader_transfer_task (task_id, account_id, cloud_publication_id, direction, state, "
                   "bytes_total, bytes_completed, temporary_relative_path, created_at, updated_at, "
                   "local_publication_id, source_relative_path, expected_sha256, mime_type, file_extension) "
                   "VALUES (?1, ?2, ?3, ?4, 'PENDING', ?5, 0, ?6, ?7, ?7, ?8, ?9, ?10, ?11, ?12)",
                   t.task_id, t.account_id, t.cloud_publication_id, t.direction, t.bytes_total,
                   t.temporary_relative_path, now, t.local_publication_id, t.source_relative_path,
                   t.expected_sha256, t.mime_type, t.file_extension);
}

// Both ids must match, so a task of another account looks the same as one that does not exist.
LibraryResult<TransferTaskRecord> load_transfer_task(const AppState& state, std::string_view task_id,
                                                     std::string_view account_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto row = db->query_optional(
      "SELECT cloud_publication_id, direction, upload_id, temporary_relative_path, expected_sha256, file_extension "
      "FROM reader_transfer_task WHERE task_id = ?1 AND account_id = ?2",
      [](const Row& r) {
        return TransferTaskRecord{r.text(0),          r.text(1),          r.optional_text(2),
                                  r.optional_text(3), r.optional_text(4), r.optional_text(5)};
      },
      task_id, account_id);
  // A failed query and a missing row end in the same key. The order of the two tests matters: the
  // optional may be read only once the result is known to hold one.
  if (!row || !*row) return keyed(OWNERSHIP_CONFLICT);
  return std::move(**row);
}

// Overwrites whatever state the row has, COMPLETED included, and does not check the account; the
// caller must have settled both before. An empty `error_key` is written as NULL and so clears an
// earlier error.
LibraryResult<void> set_transfer_state_and_error(const AppState& state, std::string_view task_id,
                                                 std::string_view new_state,
                                                 const std::optional<std::string>& error_key) {
  return run_write(state, "UPDATE reader_transfer_task SET state = ?2, error_key = ?3, updated_at = ?4 "
                          "WHERE task_id = ?1",
                   task_id, new_state, error_key, now_rfc3339_utc());
}

// Leaves COMPLETED, CANCELLED and ERROR rows as they are, so a cancel that arrives after the
// completion gets the conflict. The condition covers the old state only; `new_state` is stored as
// given, and `error_key` is not touched.
LibraryResult<void> set_transfer_state(const AppState& state, std::string_view task_id, std::string_view account_id,
                                       std::string_view new_state) {
  return run_guarded(state,
                     "UPDATE reader_transfer_task SET state = ?3, updated_at = ?4 WHERE task_id = ?1 "
                     "AND account_id = ?2 AND state IN ('PENDING', 'RUNNING', 'PAUSED')",
                     task_id, account_id, new_state, now_rfc3339_utc());
}

// Changes the state and clears the old error in one statement, so no reader sees a RUNNING task
// that still shows its last failure. Of two resumes in a row the second is refused, because the
// first has already left the row RUNNING. A PENDING task is refused too.
LibraryResult<void> resume_transfer_task(const AppState& state, std::string_view task_id,
                                         std::string_view account_id) {
  return run_guarded(state,
                     "UPDATE reader_transfer_task SET state = 'RUNNING', error_key = NULL, updated_at = ?3 "
                     "WHERE task_id = ?1 AND account_id = ?2 AND state IN ('PAUSED', 'ERROR')",
                     task_id, account_id, now_rfc3339_utc());
}

// Both numbers are absolute, not increments, so writing the same progress twice does no harm. The
// state is left alone, which lets a pause written by a command survive a progress write that comes
// after it.
LibraryResult<void> update_transfer_progress(const AppState& state, std::string_view task_id,
                                             std::int64_t bytes_total, std::int64_t bytes_completed) {
  return run_write(state,
                   "UPDATE reader_transfer_task SET bytes_total = ?2, bytes_completed = ?3, updated_at = ?4 "
                   "WHERE task_id = ?1",
                   task_id, bytes_total, bytes_completed, now_rfc3339_utc());
}

// Once the id is in the row, a failed run can find the server session again: `end_upload_run`
// reads it through `load_transfer_task` and aborts that session.
LibraryResult<void> store_upload_id(const AppState& state, std::string_view task_id, std::string_view upload_id) {
  return run_write(state, "UPDATE reader_transfer_task SET upload_id = ?2, updated_at = ?3 WHERE task_id = ?1",
                   task_id, upload_id, now_rfc3339_utc());
}

// Sets both byte counts to the final size, so a task last recorded at 900 of 1000 bytes ends at
// 1000 of 1000. There is no condition on the old state, so a task paused in the meantime becomes
// COMPLETED as well; after that `set_transfer_state` refuses to change it.
LibraryResult<void> complete_transfer(const AppState& state, std::string_view task_id, std::int64_t size) {
  return run_write(state,
                   "UPDATE reader_transfer_task SET state = 'COMPLETED', bytes_total = ?2, bytes_completed = ?2, "
                   "error_key = NULL, updated_at = ?3 WHERE task_id = ?1",
                   task_id, size, now_rfc3339_utc());
}

// Task id and part number together identify a part. Recording part 3 a second time replaces its
// offset, size, hash and state instead of adding a row, so a repeated part can be recorded again
// without a check. The conflict clause depends on a unique key over exactly these two columns.
LibraryResult<void> upsert_transfer_part(const AppState& state, std::string_view task_id, std::int64_t part_number,
                                         std::int64_t offset_bytes, std::int64_t size_bytes,
                                         std::string_view sha256, std::string_view part_state) {
  return run_write(state,
                   "INSERT INTO reader_transfer_part (task_id, part_number, offset_bytes, size_bytes, sha256, state, "
                   "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (task_id, part_number) DO UPDATE SET "
                   "offset_bytes = excluded.offset_bytes, size_bytes = excluded.size_bytes, sha256 = excluded.sha256, "
                   "state = excluded.state, updated_at = excluded.updated_at",
                   task_id, part_number, offset_bytes, size_bytes, sha256, part_state, now_rfc3339_utc());
}

// Follows the account's binding from the cloud publication to the local one and on to its source
// asset, which supplies hash, size, type and path. The inner joins mean that a publication without
// a binding or a source asset yields no row, and neither does one that is not an ebook or a comic.
LibraryResult<UploadSource> load_upload_source(const AppState& state, std::string_view account_id,
                                               std::string_view cloud_publication_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  return db->query_row(
      "SELECT p.id, p.format, a.content_hash, a.size_bytes, a.mime_type, a.managed_relative_path, "
      "p.cover_relative_path FROM reader_publication_binding b JOIN publication p ON p.id = b.local_publication_id "
      "JOIN asset a ON a.id = p.source_asset_id WHERE b.account_id = ?1 AND b.cloud_publication_id = ?2 "
      "AND p.publication_type IN ('ebook', 'comic') LIMIT 1",
      [](const Row& r) {
        return UploadSource{r.text(0), r.text(1), r.text(2), r.integer(3), r.text(4), r.text(5), r.optional_text(6)};
      },
      account_id, cloud_publication_id);
}

// Demands a row that is READY, not deleted and has a content hash, so a caller that gets a record
// has a hash to check the download against. The two file names may be NULL in the table and arrive
// as empty strings, so callers test them for emptiness.
LibraryResult<ReadyCloudFile> load_ready_cloud_file(const AppState& state, std::string_view account_id,
                                                    std::string_view cloud_publication_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  auto row = db->query_optional(
      "SELECT format, content_hash, COALESCE(source_file_name, ''), COALESCE(source_file_name_key, ''), "
      "publication_type FROM reader_cloud_publication_cache WHERE account_id = ?1 AND cloud_publication_id = ?2 "
      "AND resource_sync_policy IN ('BOOK_FILE', 'COMIC_PACKAGES') AND cloud_file_state = 'READY' "
      "AND deleted_at IS NULL AND content_hash IS NOT NULL",
      [](const Row& r) { return ReadyCloudFile{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4)}; },
      account_id, cloud_publication_id);
  // Whether the row is missing, fails one of the conditions or could not be read, the caller gets
  // the same key.
  if (!row || !*row) return keyed(CLOUD_FILE_NOT_READY);
  return std::move(**row);
}

// An empty optional means that there is nothing to replace. The join to the cache table asks only
// that the cloud publication is known for this account; no hash or file state is compared.
LibraryResult<std::optional<std::string>> find_download_target(const AppState& state, std::string_view account_id,
                                                               std::string_view cloud_publication_id) {
  auto db = open_connection(state);
  if (!db) return db.error();
  return db->query_optional(
      "SELECT p.id FROM reader_publication_binding b JOIN publication p ON p.id = b.local_publication_id "
      "JOIN asset a ON a.id = p.source_asset_id JOIN reader_cloud_publication_cache c "
      "ON c.account_id = b.account_id AND c.cloud_publication_id = b.cloud_publication_id "
      "WHERE b.account_id = ?1 AND b.cloud_publication_id = ?2 LIMIT 1",
      [](const Row& r) { return r.text(0); }, account_id, cloud_publication_id);
}

// Rows under another sync policy are left unchanged, and the call still succeeds. The stored
// content hash stays as it was; when the content changes too, `set_uploaded_cloud_file` writes
// both together.
LibraryResult<void> set_cloud_file_state(const AppState& state, std::string_view account_id,
                                         std::string_view cloud_publication_id, std::string_view file_state) {
  return run_write(state,
                   "UPDATE reader_cloud_publication_cache SET cloud_file_state = ?3, updated_at = ?4 "
                   "WHERE account_id = ?1 AND cloud_publication_id = ?2 "
                   "AND resource_sync_policy IN ('BOOK_FILE', 'COMIC_PACKAGES')",
                   account_id, cloud_publication_id, file_state, now_rfc3339_utc());
}

// State and hash change in one statement, so `load_ready_cloud_file` cannot pair READY with the
// hash of the previous file. Unlike `set_cloud_file_state` this leaves COMIC_PACKAGES rows alone.
LibraryResult<void> set_uploaded_cloud_file(const AppState& state, std::string_view account_id,
                                            std::string_view cloud_publication_id, std::string_view content_hash) {
  return run_write(state,
                   "UPDATE reader_cloud_publication_cache SET cloud_file_state = 'READY', content_hash = ?3, "
                   "updated_at = ?4 WHERE account_id = ?1 AND cloud_publication_id = ?2 "
                   "AND resource_sync_policy = 'BOOK_FILE'",
                   account_id, cloud_publication_id, content_hash, now_rfc3339_utc());
}

// Compares with the account active at the moment of the call. The answer is not held by a lock, so
// it speaks for that moment and not for the rest of a long transfer.
LibraryResult<void> require_transfer_account(const AppState& state, std::string_view account_id) {
  auto active = load_active_account_id(state);
  if (!active) return active.error();
  // The empty test comes first because the comparison dereferences the optional.
  if (!*active || **active != account_id) return keyed(OWNERSHIP_CONFLICT);
  return {};
}

// This and the two lookups below use the caller's connection instead of opening one, so a caller
// that needs several answers can share it. An empty optional means that the account has no
// publication event with this id in the outbox, which differs from an event that is there without
// an error.
LibraryResult<std::optional<PublicationEventStatus>> query_publication_event_status(LibraryDatabase& db,
                                                                                   std::string_view account_id,
                                                                                   std::string_view event_id) {
  return db.query_optional(
      "SELECT status, last_error_key FROM reader_sync_outbox WHERE account_id = ?1 AND event_id = ?2 "
      "AND entity_type = 'publication'",
      [](const Row& r) { return PublicationEventStatus{r.text(0), r.optional_text(1)}; }, account_id, event_id);
}

// The NOT NULL condition lets the row reader take the key as plain text. An empty optional
// therefore covers two cases: the sync is not paused, or it is paused without a recorded error.
LibraryResult<std::optional<std::string>> query_paused_sync_error_key(LibraryDatabase& db,
                                                                      std::string_view account_id) {
  return db.query_optional(
      "SELECT last_error_key FROM reader_sync_runtime WHERE account_id = ?1 AND phase = 'PAUSED' "
      "AND last_error_key IS NOT NULL",
      [](const Row& r) { return r.text(0); }, account_id);
}

// The SQL turns the deletion time into 0 or 1, so the time itself is not read.
LibraryResult<bool> query_cloud_publication_deleted(LibraryDatabase& db, std::string_view account_id,
                                                    std::string_view cloud_publication_id) {
  auto row = db.query_optional(
      "SELECT deleted_at IS NOT NULL FROM reader_cloud_publication_cache WHERE account_id = ?1 "
      "AND cloud_publication_id = ?2",
      [](const Row& r) { return r.integer(0) != 0; }, account_id, cloud_publication_id);
  if (!row) return row.error();
  // A publication missing from the cache counts as not deleted; only a row with a deletion time
  // gives true.
  return row->value_or(false);
}

}  // namespace brelm
