// Schema steps 24..27 and 29: file-name keys (24), the repair of false cloud bindings and orphaned statistics (25),
// the cloud catalogue rebuilt for comic packages (26), per-account sequences and revisions (27), and the record of
// automatic resolution recoveries (29).
#include "db/schema_steps.hpp"

#include "db/library_database.hpp"

namespace brelm {

namespace {

// Every pulled change and cursor is dropped so the next sync starts over with file-name keys in place.
constexpr std::string_view SYNC_RESET_V24 = R"sql(
DELETE FROM reader_sync_staging;
UPDATE reader_sync_cursor SET cursor = 0, bootstrap_id = NULL, bootstrap_version = 0, last_success_at = NULL;
UPDATE reader_sync_runtime SET phase = 'IDLE', retry_count = 0, next_retry_at = NULL, last_error_key = NULL,
  last_attempt_at = NULL, last_success_at = NULL, staged_cursor = NULL, summary_json = NULL;
)sql";

// A missing file name is the title (trimmed, without trailing blanks and dots) plus the extension of the format; the
// key is that name trimmed the same way and lower-cased (ASCII letters only, as SQL's lower() folds). Where several
// publications share a key, the one whose id sorts first keeps it and the others take no part in name matching.
constexpr std::string_view STEP_24 = R"sql(
ALTER TABLE publication ADD COLUMN source_file_name TEXT;
ALTER TABLE publication ADD COLUMN source_file_name_key TEXT;
ALTER TABLE publication ADD COLUMN reset_reading_history INTEGER NOT NULL DEFAULT 0 CHECK (reset_reading_history IN (0, 1));
CREATE TEMP TABLE _reader_v24_format_extension (format TEXT PRIMARY KEY, extension TEXT NOT NULL);
INSERT INTO _reader_v24_format_extension (format, extension) VALUES
  ('EPUB', '.epub'), ('TXT', '.txt'), ('PDF', '.pdf'), ('MOBI', '.mobi'), ('AZW', '.azw'), ('AZW3', '.azw3'),
  ('FB2', '.fb2'), ('CBZ', '.cbz'), ('ZIP', '.zip');
UPDATE publication
   SET source_file_name = rtrim(trim(title, ' '), ' .') ||
       coalesce((SELECT e.extension FROM _reader_v24_format_extension e WHERE e.format = publication.format), '')
 WHERE source_file_name IS NULL;
UPDATE publication SET source_file_name_key = lower(rtrim(trim(source_file_name, ' '), ' .'))
 WHERE source_file_name_key IS NULL;
UPDATE publication SET source_file_name_key = NULL
 WHERE source_file_name_key IS NOT NULL
   AND EXISTS (SELECT 1 FROM publication first
                WHERE first.source_file_name_key = publication.source_file_name_key AND first.id < publication.id);
CREATE UNIQUE INDEX idx_publication_source_file_name_key
  ON publication(source_file_name_key) WHERE source_file_name_key IS NOT NULL;
ALTER TABLE reader_cloud_publication_cache ADD COLUMN source_file_name TEXT;
ALTER TABLE reader_cloud_publication_cache ADD COLUMN source_file_name_key TEXT;
ALTER TABLE reader_cloud_publication_cache ADD COLUMN reading_history_reset_token TEXT;
ALTER TABLE reader_publication_binding ADD COLUMN file_resolution TEXT NOT NULL DEFAULT 'LOCAL'
  CHECK (file_resolution IN ('LOCAL', 'CLOUD_PENDING'));
UPDATE reader_cloud_publication_cache
   SET source_file_name = rtrim(trim(title, ' '), ' .') ||
       coalesce((SELECT e.extension FROM _reader_v24_format_extension e
                  WHERE e.format = reader_cloud_publication_cache.format), '')
 WHERE source_file_name IS NULL;
UPDATE reader_cloud_publication_cache SET source_file_name_key = lower(rtrim(trim(source_file_name, ' '), ' .'))
 WHERE source_file_name_key IS NULL;
CREATE INDEX idx_reader_cloud_publication_filename
  ON reader_cloud_publication_cache(account_id, source_file_name_key);
ALTER TABLE reader_deleted_publication_history ADD COLUMN source_file_name TEXT;
ALTER TABLE reader_deleted_publication_history ADD COLUMN source_file_name_key TEXT;
UPDATE reader_deleted_publication_history
   SET source_file_name = rtrim(trim(title, ' '), ' .') ||
       coalesce((SELECT e.extension FROM _reader_v24_format_extension e
                  WHERE e.format = reader_deleted_publication_history.format), '')
 WHERE source_file_name IS NULL;
UPDATE reader_deleted_publication_history SET source_file_name_key = lower(rtrim(trim(source_file_name, ' '), ' .'))
 WHERE source_file_name_key IS NULL;
CREATE INDEX idx_reader_deleted_publication_filename
  ON reader_deleted_publication_history(source_file_name_key, deleted_at);
DROP TABLE _reader_v24_format_extension;
)sql";

// Step 24 is a function and not a plain script because SQLite has no IF NOT EXISTS for ADD COLUMN:
// running the batch on a file that already has the columns would fail. The function asks
// probe_v24_columns first, runs the batch only when needed, and resets the sync state in both
// cases. An error from any of the three calls is handed back unchanged and ends the step at that
// point, so the reset never runs after a failed batch.
LibraryResult<void> apply_step_24(LibraryDatabase& db) {
  // The probe has to run before the batch, since the batch adds the very columns it looks for. The
  // result carries two answers: whether the query worked, and, inside it, whether the columns
  // exist.
  auto present = probe_v24_columns(db);
  // A failed query must not be read as missing columns, or the batch would run on a file in an
  // unknown state.
  if (!present) return present.error();
  // A file that already has the three columns is taken to have every change of this step.
  if (!*present) {
    // For title "Alpha One. " and format EPUB the batch derives the name "Alpha One.epub" and the
    // key "alpha one.epub"; a format outside the extension table adds no extension. Duplicate
    // publication keys are cleared before the unique index is created, which would otherwise fail.
    // The publication with the smallest id never matches the clearing condition, so it keeps the
    // key whatever order the rows are visited in. Cloud and history rows get names by the same
    // rule, but their indexes are not unique, so several of them may share a key.
    if (auto changed = db.execute_batch(STEP_24); !changed) return changed.error();
  }
  // The reset stands outside the condition, so a file that already had the columns also starts its
  // next sync from cursor 0. It only deletes staged rows and writes fixed values, so running it
  // twice leaves the same state as running it once. Its result is the result of the whole step.
  return db.execute_batch(SYNC_RESET_V24);
}

// Only a binding with exactly one live cloud record of the same key and content hash is rebound: a binding that two
// records match is left for the user, like every other doubtful case (a plain insert of both would fail the key of
// the candidate table at every start).
constexpr std::string_view STEP_25 = R"sql(
CREATE TEMP TABLE _reader_v25_canonical_rebind (
  account_id TEXT NOT NULL,
  local_publication_id TEXT NOT NULL,
  stale_cloud_publication_id TEXT NOT NULL,
  canonical_cloud_publication_id TEXT NOT NULL,
  PRIMARY KEY (account_id, local_publication_id)
);
INSERT INTO _reader_v25_canonical_rebind
  (account_id, local_publication_id, stale_cloud_publication_id, canonical_cloud_publication_id)
SELECT b.account_id, b.local_publication_id, b.cloud_publication_id, min(c.cloud_publication_id)
  FROM reader_publication_binding b
  JOIN publication p ON p.id = b.local_publication_id
  JOIN asset a ON a.id = p.source_asset_id
  JOIN reader_cloud_publication_cache c
    ON c.account_id = b.account_id AND c.deleted_at IS NULL
   AND c.source_file_name_key = p.source_file_name_key AND c.content_hash = a.content_hash
 WHERE p.source_file_name_key IS NOT NULL AND p.source_file_name_key <> ''
   AND a.content_hash IS NOT NULL AND a.content_hash <> ''
   AND NOT EXISTS (SELECT 1 FROM reader_cloud_publication_cache own
                    WHERE own.account_id = b.account_id AND own.cloud_publication_id = b.cloud_publication_id)
   AND EXISTS (SELECT 1 FROM reader_sync_outbox o
                WHERE o.account_id = b.account_id AND o.entity_type = 'publication'
                  AND o.entity_id = b.local_publication_id AND o.status = 'REJECTED'
                  AND o.last_error_key = 'FILENAME_CONFLICT')
 GROUP BY b.account_id, b.cloud_publication_id
HAVING count(DISTINCT c.cloud_publication_id) = 1;
UPDATE reader_publication_binding SET local_publication_id = NULL, updated_at = CURRENT_TIMESTAMP
 WHERE EXISTS (SELECT 1 FROM _reader_v25_canonical_rebind r
                WHERE r.account_id = reader_publication_binding.account_id
                  AND r.stale_cloud_publication_id = reader_publication_binding.cloud_publication_id);
INSERT INTO reader_publication_binding (
  account_id, cloud_publication_id, local_publication_id, content_hash, content_fingerprint, fingerprint_version,
  created_at, updated_at, file_resolution)
SELECT r.account_id, r.canonical_cloud_publication_id, r.local_publication_id, a.content_hash,
       p.content_fingerprint, p.fingerprint_version, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP, 'LOCAL'
  FROM _reader_v25_canonical_rebind r
  JOIN publication p ON p.id = r.local_publication_id
  JOIN asset a ON a.id = p.source_asset_id
 WHERE true
ON CONFLICT (account_id, cloud_publication_id) DO UPDATE SET
  local_publication_id = excluded.local_publication_id,
  content_hash = excluded.content_hash,
  content_fingerprint = excluded.content_fingerprint,
  fingerprint_version = excluded.fingerprint_version,
  updated_at = excluded.updated_at,
  file_resolution = 'LOCAL';
UPDATE reader_transfer_task
   SET cloud_publication_id = (SELECT r.canonical_cloud_publication_id FROM _reader_v25_canonical_rebind r
                                WHERE r.account_id = reader_transfer_task.account_id
                                  AND r.stale_cloud_publication_id = reader_transfer_task.cloud_publication_id),
       updated_at = CURRENT_TIMESTAMP
 WHERE EXISTS (SELECT 1 FROM _reader_v25_canonical_rebind r
                WHERE r.account_id = reader_transfer_task.account_id
                  AND r.stale_cloud_publication_id = reader_transfer_task.cloud_publication_id);
DELETE FROM reader_cover_upload_task
 WHERE EXISTS (SELECT 1 FROM _reader_v25_canonical_rebind r
                WHERE r.account_id = reader_cover_upload_task.account_id
                  AND r.stale_cloud_publication_id = reader_cover_upload_task.cloud_publication_id);
UPDATE reader_sync_outbox SET prepared_payload_json = NULL, retry_count = 0, last_error_key = NULL
 WHERE status = 'PENDING'
   AND account_id IN (SELECT account_id FROM _reader_v25_canonical_rebind);
UPDATE reader_sync_conflict SET status = 'RESOLVED', resolved_at = CURRENT_TIMESTAMP
 WHERE conflict_kind = 'FILENAME_CONFLICT' AND status = 'PENDING'
   AND EXISTS (SELECT 1 FROM _reader_v25_canonical_rebind r
                WHERE r.account_id = reader_sync_conflict.account_id
                  AND r.local_publication_id = reader_sync_conflict.entity_id);
DELETE FROM reader_publication_binding
 WHERE local_publication_id IS NULL
   AND EXISTS (SELECT 1 FROM _reader_v25_canonical_rebind r
                WHERE r.account_id = reader_publication_binding.account_id
                  AND r.stale_cloud_publication_id = reader_publication_binding.cloud_publication_id);
DELETE FROM reader_activity_local_component
 WHERE publication_id NOT IN (SELECT id FROM publication)
   AND publication_id NOT IN (SELECT cloud_publication_id FROM reader_cloud_publication_cache)
   AND publication_id NOT IN (SELECT publication_id FROM reader_deleted_publication_history);
DELETE FROM reader_statistic_epoch
 WHERE publication_id NOT IN (SELECT id FROM publication)
   AND publication_id NOT IN (SELECT cloud_publication_id FROM reader_cloud_publication_cache)
   AND publication_id NOT IN (SELECT publication_id FROM reader_deleted_publication_history);
DELETE FROM reading_activity_day
 WHERE publication_id NOT IN (SELECT id FROM publication)
   AND publication_id NOT IN (SELECT cloud_publication_id FROM reader_cloud_publication_cache)
   AND publication_id NOT IN (SELECT publication_id FROM reader_deleted_publication_history);
DELETE FROM reading_statistic
 WHERE publication_id NOT IN (SELECT id FROM publication)
   AND publication_id NOT IN (SELECT cloud_publication_id FROM reader_cloud_publication_cache)
   AND publication_id NOT IN (SELECT publication_id FROM reader_deleted_publication_history);
DELETE FROM reader_cloud_reading_projection
 WHERE NOT EXISTS (SELECT 1 FROM reader_cloud_publication_cache c
                    WHERE c.account_id = reader_cloud_reading_projection.account_id
                      AND c.cloud_publication_id = reader_cloud_reading_projection.cloud_publication_id);
DELETE FROM reader_sync_staging;
UPDATE reader_sync_cursor SET cursor = 0, bootstrap_id = NULL, bootstrap_version = 0, last_success_at = NULL;
UPDATE reader_sync_runtime SET phase = 'IDLE', retry_count = 0, next_retry_at = NULL, last_error_key = NULL,
  last_attempt_at = NULL, last_success_at = NULL, staged_cursor = NULL, summary_json = NULL,
  updated_at = CURRENT_TIMESTAMP;
DROP TABLE _reader_v25_canonical_rebind;
)sql";

// Comic packages replace the data-only policy; data-only rows are dropped and come back with the next sync. The
// file-name index is not made again.
constexpr std::string_view STEP_26 = R"sql(
CREATE TABLE reader_cloud_publication_cache_v26 (
  account_id TEXT NOT NULL,
  cloud_publication_id TEXT NOT NULL,
  publication_type TEXT NOT NULL CHECK (publication_type IN ('ebook','comic')),
  format TEXT NOT NULL,
  title TEXT NOT NULL,
  author TEXT NOT NULL DEFAULT '',
  content_hash TEXT,
  content_fingerprint TEXT,
  fingerprint_version INTEGER,
  cover_blob_id TEXT,
  resource_sync_policy TEXT NOT NULL CHECK (resource_sync_policy IN ('BOOK_FILE','COMIC_PACKAGES')),
  cloud_file_state TEXT NOT NULL,
  entity_version INTEGER NOT NULL DEFAULT 1 CHECK (entity_version >= 1),
  server_seq INTEGER NOT NULL DEFAULT 0 CHECK (server_seq >= 0),
  deleted_at TEXT,
  updated_at TEXT NOT NULL,
  size_bytes INTEGER NOT NULL DEFAULT 0,
  source_file_name TEXT,
  source_file_name_key TEXT,
  reading_history_reset_token TEXT,
  PRIMARY KEY (account_id, cloud_publication_id)
);
INSERT INTO reader_cloud_publication_cache_v26 (
  account_id, cloud_publication_id, publication_type, format, title, author, content_hash, content_fingerprint,
  fingerprint_version, cover_blob_id, resource_sync_policy, cloud_file_state, entity_version, server_seq, deleted_at,
  updated_at, size_bytes, source_file_name, source_file_name_key, reading_history_reset_token)
SELECT account_id, cloud_publication_id, publication_type, format, title, author, content_hash, content_fingerprint,
       fingerprint_version, cover_blob_id, resource_sync_policy, cloud_file_state, entity_version, server_seq,
       deleted_at, updated_at, size_bytes, source_file_name, source_file_name_key, reading_history_reset_token
  FROM reader_cloud_publication_cache
 WHERE resource_sync_policy = 'BOOK_FILE';
DROP TABLE reader_cloud_publication_cache;
ALTER TABLE reader_cloud_publication_cache_v26 RENAME TO reader_cloud_publication_cache;
CREATE INDEX idx_reader_cloud_publication_cache_projection
  ON reader_cloud_publication_cache(account_id, resource_sync_policy, cloud_file_state, deleted_at);
)sql";

// Events queued before this step keep their form; pending ones count as the first local revision of their entity.
constexpr std::string_view STEP_27 = R"sql(
ALTER TABLE reader_account_cache ADD COLUMN auth_required INTEGER NOT NULL DEFAULT 0 CHECK(auth_required IN (0,1));
ALTER TABLE reader_account_entity_sync_metadata ADD COLUMN local_revision INTEGER NOT NULL DEFAULT 0;
ALTER TABLE reader_account_entity_sync_metadata ADD COLUMN acknowledged_revision INTEGER NOT NULL DEFAULT 0;
ALTER TABLE reader_account_entity_sync_metadata ADD COLUMN acknowledged_snapshot_json TEXT;
ALTER TABLE reader_sync_outbox ADD COLUMN local_revision INTEGER NOT NULL DEFAULT 0;
ALTER TABLE reader_sync_outbox ADD COLUMN prepared_mutation_json TEXT;
ALTER TABLE reader_sync_conflict ADD COLUMN resolution_event_id TEXT;
CREATE TABLE reader_account_sequence (
  account_id TEXT PRIMARY KEY NOT NULL,
  next_sequence INTEGER NOT NULL DEFAULT 1 CHECK(next_sequence > 0)
);
CREATE TABLE reader_time_receipt (
  submission_id TEXT PRIMARY KEY NOT NULL,
  publication_id TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  committed_at TEXT NOT NULL
);
CREATE TABLE reader_account_view (
  owner_key TEXT PRIMARY KEY NOT NULL,
  snapshot_json TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
INSERT INTO reader_account_sequence (account_id, next_sequence)
SELECT account_id, coalesce(max(device_sequence), 0) + 1
  FROM reader_sync_outbox
 WHERE owner_kind = 'ACCOUNT'
 GROUP BY account_id;
UPDATE reader_account_entity_sync_metadata SET local_revision = 1
 WHERE EXISTS (SELECT 1 FROM reader_sync_outbox o
                WHERE o.account_id = reader_account_entity_sync_metadata.account_id
                  AND o.entity_type = reader_account_entity_sync_metadata.entity_type
                  AND o.entity_id = reader_account_entity_sync_metadata.entity_id
                  AND o.status = 'PENDING');
UPDATE reader_sync_outbox SET local_revision = 1 WHERE status = 'PENDING';
)sql";

// The two constraints make the link one to one within an account: a rejected event has at most one
// recovery, and a recovery event belongs to one rejected event. With r1 linked to n1 for an
// account, both r1 with n2 and r2 with n1 are refused there, while another account may store r1
// with n1. An insert for a rejected event that was already recovered thus fails on the key. IF NOT
// EXISTS leaves a table that is already there, and its rows, untouched.
constexpr std::string_view STEP_29 = R"sql(
CREATE TABLE IF NOT EXISTS reader_sync_resolution_recovery (
  account_id TEXT NOT NULL,
  rejected_event_id TEXT NOT NULL,
  recovery_event_id TEXT NOT NULL,
  created_at TEXT NOT NULL,
  PRIMARY KEY (account_id, rejected_event_id),
  UNIQUE (account_id, recovery_event_id)
);
)sql";

}  // namespace

LibraryResult<bool> probe_v24_columns(LibraryDatabase& db) {
  // A SELECT without FROM yields exactly one row, here with a single column that is 1 or 0, so the
  // callback does not have to deal with an empty result or NULL. The names are compared as exact
  // text and must match the spelling in STEP_24.
  return db.query_row(
      "SELECT EXISTS(SELECT 1 FROM pragma_table_info('publication') WHERE name = 'source_file_name')"
      " AND EXISTS(SELECT 1 FROM pragma_table_info('reader_cloud_publication_cache')"
      " WHERE name = 'reading_history_reset_token')"
      " AND EXISTS(SELECT 1 FROM pragma_table_info('reader_publication_binding') WHERE name = 'file_resolution')",
      [](const Row& row) { return row.integer(0) == 1; });
}

// The order matters, because each rebuild or repair expects the columns of the steps before it:
// steps 25 and 26 use the file-name columns of step 24, and step 27 extends the metadata table of
// step 23. The numbers are written out and not derived from the position in the list, so the jump
// from 27 to 29 must stay as it is.
void append_file_name_steps(std::vector<SchemaStep>& steps) {
  // The script is left empty and the work is passed as a function, since this step has to look at
  // the file before it decides what to run.
  steps.push_back({24, {}, apply_step_24});
  // Suppose p1 is bound to c1, which has no cloud record, and c9 is its only match. The binding of
  // c1 first loses p1, then c9 gets it, so p1 is never bound twice; transfers move from c1 to c9,
  // cover uploads of c1 are dropped, and the emptied c1 row is deleted last. With c8 and c9 both
  // matching, the count is 2 and nothing changes. The temporary table must live until the end
  // because each of these statements reads it. WHERE true keeps SQLite from parsing ON CONFLICT as
  // a join condition.
  steps.push_back({25, STEP_25});
  // The table is rebuilt because SQLite cannot change the CHECK on resource_sync_policy in place.
  // Step 25 has to run first: it deletes statistics whose publication is unknown to the library,
  // the cloud cache and the history, and this step removes cache rows that are not BOOK_FILE. In
  // the opposite order, the statistics of such books could be deleted as orphans. Dropping the old
  // table also drops its indexes, so the projection index is created after the rename. The copy
  // needs the three columns that step 24 added to the cache.
  steps.push_back({26, STEP_26});
  // The next sequence is one above the highest in the outbox: 41 gives 42, and an account whose
  // rows all have NULL starts at 1. An account without outbox rows gets no row here, so readers of
  // the table must handle its absence. Metadata and outbox are both set to revision 1 for pending
  // events, which keeps the two sides equal; outbox rows in other states stay at 0. The columns
  // have to be added before these updates can name them.
  steps.push_back({27, STEP_27});
  // This step reads no other table and has no foreign keys, so it depends on none of the steps
  // above.
  steps.push_back({29, STEP_29});
}

}  // namespace brelm
