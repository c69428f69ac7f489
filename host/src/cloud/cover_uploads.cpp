// The cover upload queue and its pass (see cover_uploads.hpp).
#include "cloud/cover_uploads.hpp"

#include "cloud/cloud_projections.hpp"
#include "cloud/private_image.hpp"
#include "cloud/transfer_files.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/images.hpp"
#include "reader_api/reader_api_client.hpp"
#include "reader_api/transfer_requests.hpp"

namespace brelm {

namespace {

// A cover file larger than this is no cover; it is refused without being read.
constexpr std::uint64_t COVER_SOURCE_MAX_BYTES = std::uint64_t{64} << 20;

// The selection fills only the first two fields. The path is read again, and the attempt count
// set, when the pass takes the task.
struct CoverTask {
  std::string cloud_publication_id;
  std::string cover_relative_path;
  // The attempt count the pass wrote when it took the task: the task's revision. A cover queued again while the
  // upload runs puts the task back to PENDING; one taken by another pass counts one more attempt. Either way the
  // row is no longer the one this pass took, and it stays for the next pass.
  std::int64_t taken_attempt = 0;
};

// Steps that fail the task rather than the pass: the file, the image and the upload.
LibraryResult<std::string> upload_cover(const AppState& state, const AccountSession& session,
                                        const ReaderApiClient& client, const CoverTask& task,
                                        std::int64_t& blob_id) {
  // Returns the JPEG bytes that were sent, so the caller can cache exactly those. The blob id is
  // written only on success, and callers must not use it after an error.
  auto path = resolve_transfer_path(state.data_root, task.cover_relative_path);
  if (!path) return path.error();
  auto read = read_file_nofollow(*path, COVER_SOURCE_MAX_BYTES);
  if (!read) return read.error();
  // A missing file gets a key of its own. Every other outcome except a completed read shares one
  // key for an unusable image.
  if (read->kind == NoFollowRead::Kind::Missing) return LibraryError::other(COVER_SOURCE_MISSING);
  if (read->kind != NoFollowRead::Kind::Read) return LibraryError::other(ANNOTATION_ATTACHMENT_INVALID);
  // The bytes sent are the normalised ones, not the source file's, which is why the name and type
  // below are fixed.
  auto jpeg = normalize_upload_image(read->bytes);
  if (!jpeg) return jpeg.error();
  auto uploaded = upload_private_blob(client, session.token, "COVER", *jpeg, "cover.jpg", "image/jpeg",
                                      task.cloud_publication_id);
  // Only the key is kept from the API error, and it ends up in the task row as it stands.
  if (!uploaded) return LibraryError::other(uploaded.error().error_key);
  blob_id = uploaded->blob_id;
  return std::move(*jpeg);
}

}  // namespace

LibraryResult<void> queue_cover_upload(LibraryDatabase& db, std::string_view account_id,
                                       std::string_view cloud_publication_id, std::string_view local_publication_id,
                                       std::string_view cover_relative_path) {
  // There is one row for each account and cloud publication. Queueing again resets the state, path
  // and error but not the attempt count, which must keep rising. Say a pass took the row at
  // attempt 3: queued again it is PENDING, still at 3, and the next take makes it 4, so the first
  // pass no longer matches it.
  auto queued = db.execute(
      "INSERT INTO reader_cover_upload_task (account_id, cloud_publication_id, local_publication_id, "
      "cover_relative_path, state, attempt_count, error_key, updated_at) VALUES (?1, ?2, ?3, ?4, 'PENDING', 0, "
      "NULL, ?5) ON CONFLICT (account_id, cloud_publication_id) DO UPDATE SET local_publication_id = "
      "excluded.local_publication_id, cover_relative_path = excluded.cover_relative_path, state = 'PENDING', "
      "error_key = NULL, updated_at = excluded.updated_at",
      account_id, cloud_publication_id, local_publication_id, cover_relative_path, now_rfc3339_utc());
  if (!queued) return queued.error();
  return {};
}

LibraryResult<void> queue_source_cover_upload(LibraryDatabase& db, std::string_view account_id,
                                              std::string_view cloud_publication_id, std::string_view local_publication_id,
                                              const std::optional<std::string>& cover_relative_path) {
  // A publication without a cover is a success that leaves the queue as it was.
  if (!cover_relative_path || cover_relative_path->empty()) return {};
  return queue_cover_upload(db, account_id, cloud_publication_id, local_publication_id, *cover_relative_path);
}

LibraryResult<std::int64_t> queue_missing_cover_uploads(LibraryDatabase& db, std::string_view account_id) {
  // Picks bound publications that have a local cover while their ready, undeleted cloud row has
  // none. An existing task is left alone, so a failed one keeps its error and attempt count,
  // unlike with queue_cover_upload.
  auto added = db.execute(
      "INSERT INTO reader_cover_upload_task (account_id, cloud_publication_id, local_publication_id, "
      "cover_relative_path, state, attempt_count, error_key, updated_at) "
      "SELECT b.account_id, b.cloud_publication_id, p.id, p.cover_relative_path, 'PENDING', 0, NULL, ?2 "
      "FROM reader_publication_binding b JOIN publication p ON p.id = b.local_publication_id "
      "JOIN reader_cloud_publication_cache c ON c.account_id = b.account_id "
      "AND c.cloud_publication_id = b.cloud_publication_id "
      "WHERE b.account_id = ?1 AND p.cover_relative_path IS NOT NULL AND p.cover_relative_path <> '' "
      "AND c.resource_sync_policy IN ('BOOK_FILE', 'COMIC_PACKAGES') AND c.cloud_file_state = 'READY' "
      "AND c.cover_blob_id IS NULL AND c.deleted_at IS NULL "
      "ON CONFLICT (account_id, cloud_publication_id) DO NOTHING",
      account_id, now_rfc3339_utc());
  if (!added) return added.error();
  // Counts the rows really inserted; publications that already had a task are not included.
  return static_cast<std::int64_t>(*added);
}

LibraryResult<bool> enqueue_cover_uploads(LibraryDatabase& db, std::string_view local_publication_id) {
  struct Found {
    std::string account, cloud, cover;
  };
  // Only a binding of the active account counts. No active account, no binding and no cover path
  // all give an empty result, which the caller sees as false and not as an error.
  auto found = db.query_optional(
      "SELECT b.account_id, b.cloud_publication_id, p.cover_relative_path FROM reader_publication_binding b "
      "JOIN reader_account_cache a ON a.account_id = b.account_id AND a.is_active = 1 "
      "JOIN publication p ON p.id = b.local_publication_id WHERE b.local_publication_id = ?1 "
      "AND p.cover_relative_path IS NOT NULL AND p.cover_relative_path <> '' LIMIT 1",
      [](const Row& r) { return Found{r.text(0), r.text(1), r.text(2)}; }, local_publication_id);
  if (!found) return found.error();
  if (!*found) return false;
  if (auto queued = queue_cover_upload(db, (*found)->account, (*found)->cloud, local_publication_id, (*found)->cover);
      !queued)
    return queued.error();
  return true;
}

LibraryResult<void> record_cover_cache_error(LibraryDatabase& db, std::string_view account_id,
                                             std::string_view cover_blob_id, std::string_view error_key) {
  // Keeps one row per account and blob, holding the latest error and its time.
  auto recorded = db.execute(
      "INSERT INTO reader_cloud_cover_cache_error (account_id, cover_blob_id, error_key, updated_at) "
      "VALUES (?1, ?2, ?3, ?4) ON CONFLICT (account_id, cover_blob_id) DO UPDATE SET error_key = "
      "excluded.error_key, updated_at = excluded.updated_at",
      account_id, cover_blob_id, error_key, now_rfc3339_utc());
  if (!recorded) return recorded.error();
  return {};
}

// Candidates are listed first, then taken one at a time, uploaded with no connection from this
// function open, and settled through a new one. A bad file, image or upload marks its task and the
// loop goes on; a database error ends the pass. The result counts the covers sent.
LibraryResult<std::int64_t> run_cover_upload_pass(const AppState& state, const AccountSession& session,
                                                  std::string_view base_url, std::int64_t limit) {
  std::vector<CoverTask> tasks;
  {
    auto db = open_connection(state);
    if (!db) return db.error();
    // The longest untouched come first. A failure renews updated_at, so a cover that keeps failing
    // moves behind the others and cannot use up a small limit on every pass. The list is only a
    // snapshot; being on it does not reserve a task.
    auto selected = db->query_rows(
        "SELECT cloud_publication_id, cover_relative_path FROM reader_cover_upload_task WHERE account_id = ?1 "
        "AND state IN ('PENDING', 'ERROR') ORDER BY updated_at ASC LIMIT ?2",
        [](const Row& r) { return CoverTask{r.text(0), r.text(1)}; }, session.account_id, limit);
    if (!selected) return selected.error();
    tasks = std::move(*selected);
  }
  // Built before any task is taken, so an unusable base URL leaves the whole queue as it was.
  auto client = build_reader_api_client(base_url);
  if (!client) return client.error();

  std::int64_t uploaded = 0;
  for (CoverTask& task : tasks) {
    {
      auto db = open_connection(state);
      if (!db) return db.error();
      // The test and the change are one statement, so two passes cannot both take a row: the
      // second finds it RUNNING and gets nothing back. The returned count is the one after the
      // increase.
      auto taken = db->query_optional(
          "UPDATE reader_cover_upload_task SET state = 'RUNNING', attempt_count = attempt_count + 1, updated_at = ?3 "
          "WHERE account_id = ?1 AND cloud_publication_id = ?2 AND state IN ('PENDING', 'ERROR') "
          "RETURNING attempt_count, cover_relative_path",
          [](const Row& r) { return std::pair<std::int64_t, std::string>(r.integer(0), r.text(1)); },
          session.account_id, task.cloud_publication_id, now_rfc3339_utc());
      if (!taken) return taken.error();
      if (!*taken) continue;  // another pass has it, or it is gone
      task.taken_attempt = (*taken)->first;
      // The cover may have been queued again with another path since the list was read, so the
      // path in the row at this moment is used.
      task.cover_relative_path = (*taken)->second;
    }
    std::int64_t blob_id = 0;
    auto jpeg = upload_cover(state, session, *client, task, blob_id);
    auto db = open_connection(state);
    if (!db) return db.error();
    if (!jpeg) {
      // The error's own message: a bare key for the upload's failures, the text with its detail for the others.
      auto failed = db->execute(
          "UPDATE reader_cover_upload_task SET state = 'ERROR', error_key = ?3, updated_at = ?4 WHERE account_id = ?1 "
          "AND cloud_publication_id = ?2 AND state = 'RUNNING' AND attempt_count = ?5",
          session.account_id, task.cloud_publication_id, library_error_message(jpeg.error()), now_rfc3339_utc(),
          task.taken_attempt);
      if (!failed) return failed.error();
      continue;
    }
    const std::string blob_text = std::to_string(blob_id);
    // Recorded before the file is cached, because the blob is on the server whatever happens on
    // this disk. A set id also keeps queue_missing_cover_uploads from queueing the publication
    // again.
    auto stored = db->execute(
        "UPDATE reader_cloud_publication_cache SET cover_blob_id = ?3, updated_at = ?4 WHERE account_id = ?1 AND "
        "cloud_publication_id = ?2",
        session.account_id, task.cloud_publication_id, blob_text, now_rfc3339_utc());
    if (!stored) return stored.error();
    // This device keeps the cover it sent, so it never downloads it back.
    const auto folder = cloud_cover_folder(state.data_root, session.account_id);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Blob 42 is cached as "42.jpg". A negative id is not written, because cover names are read
    // back as unsigned numbers and such a file would not be found.
    bool cached = !ec && blob_id >= 0;
    if (cached) cached = bool(write_file_atomic(folder / (blob_text + ".jpg"), *jpeg));
    // A failed cache write is noted for this blob but does not undo the upload: the task is still
    // removed and counted.
    if (!cached)
      if (auto recorded = record_cover_cache_error(*db, session.account_id, blob_text, COVER_CACHE_WRITE_FAILED);
          !recorded)
        return recorded.error();
    // Matches nothing if the cover was queued again meanwhile, so that newer request survives for
    // a later pass. The upload just made is counted all the same.
    auto done = db->execute(
        "DELETE FROM reader_cover_upload_task WHERE account_id = ?1 AND cloud_publication_id = ?2 "
        "AND state = 'RUNNING' AND attempt_count = ?3",
        session.account_id, task.cloud_publication_id, task.taken_attempt);
    if (!done) return done.error();
    ++uploaded;
  }
  return uploaded;
}

void spawn_cover_upload_pass(Runtime& runtime, const AppState& state, const AccountTokenStore& tokens,
                             std::string base_url) {
  // The job may run after the caller has returned, so it holds its own copies of what it needs and
  // captures nothing by reference.
  runtime.post_blocking([state, tokens, base_url = std::move(base_url)] {
    auto session = require_account_session(state, tokens);
    // The session is looked up when the job runs, not when it is posted. Without one the job ends
    // quietly and the tasks stay queued.
    if (!session) return;
    (void)run_cover_upload_pass(state, *session, base_url, 4);
  });
}

}  // namespace brelm
