// Schema steps 18..23: the deleted-publication history, the rebuilt cover queues, reading data of cloud-only books,
// the online-import tables, note attachments and the per-account sync metadata.
#include "db/schema_steps.hpp"

namespace brelm {

namespace {

// Reading data that outlived its publication becomes history, so a later import of the same book can offer it back.
// The statistics pass runs first and wins on an equal publication id.
constexpr std::string_view STEP_18 = R"sql(
CREATE TABLE reader_deleted_publication_history (
  publication_id TEXT PRIMARY KEY NOT NULL,
  publication_type TEXT NOT NULL CHECK (publication_type IN ('ebook', 'comic')),
  format TEXT NOT NULL,
  title TEXT NOT NULL,
  author TEXT NOT NULL DEFAULT '',
  content_hash TEXT,
  content_fingerprint TEXT,
  fingerprint_version INTEGER,
  account_id TEXT,
  cloud_publication_id TEXT,
  progress_device_id TEXT,
  progress_locator_json TEXT,
  progress_progression REAL,
  progress_revision INTEGER,
  progress_updated_at TEXT,
  shelf_ids_json TEXT NOT NULL DEFAULT '[]',
  deleted_at TEXT NOT NULL
);
CREATE INDEX idx_reader_deleted_publication_hash ON reader_deleted_publication_history(content_hash);
CREATE INDEX idx_reader_deleted_publication_identity
  ON reader_deleted_publication_history(publication_type, format, title, author, deleted_at DESC);
INSERT OR IGNORE INTO reader_deleted_publication_history
  (publication_id, publication_type, format, title, author, shelf_ids_json, deleted_at)
SELECT s.publication_id, s.publication_type, s.format, s.title, s.author, '[]', s.last_read_at
  FROM reading_statistic s
 WHERE NOT EXISTS (SELECT 1 FROM publication p WHERE p.id = s.publication_id);
INSERT OR IGNORE INTO reader_deleted_publication_history
  (publication_id, publication_type, format, title, author, shelf_ids_json, deleted_at)
SELECT n.publication_id, min(n.publication_type), min(n.format), min(n.publication_title),
       min(n.publication_author), '[]', max(n.updated_at)
  FROM reader_note n
 WHERE NOT EXISTS (SELECT 1 FROM publication p WHERE p.id = n.publication_id)
 GROUP BY n.publication_id;
)sql";

// Both tables are rebuilt because SQLite cannot add a key, a CHECK or a foreign key to an existing
// table. Each rebuild creates the _v2 table, copies the rows by column name, drops the old table
// and then takes over its name; the copy must come before the drop or the rows are lost. The
// inserts have no OR IGNORE, so one old row that breaks a new rule, such as a state outside
// PENDING, RUNNING and ERROR, makes the step fail instead of vanishing. With foreign keys
// enforced, removing an account removes its rows here as well.
constexpr std::string_view STEP_19 = R"sql(
CREATE TABLE reader_cover_upload_task_v2 (
  account_id TEXT NOT NULL REFERENCES reader_account_cache(account_id) ON DELETE CASCADE,
  cloud_publication_id TEXT NOT NULL,
  local_publication_id TEXT NOT NULL,
  cover_relative_path TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'PENDING' CHECK (state IN ('PENDING','RUNNING','ERROR')),
  attempt_count INTEGER NOT NULL DEFAULT 0,
  error_key TEXT,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (account_id, cloud_publication_id)
);
INSERT INTO reader_cover_upload_task_v2 (
  account_id, cloud_publication_id, local_publication_id, cover_relative_path, state, attempt_count, error_key,
  updated_at)
SELECT account_id, cloud_publication_id, local_publication_id, cover_relative_path, state, attempt_count, error_key,
       updated_at
  FROM reader_cover_upload_task;
DROP TABLE reader_cover_upload_task;
ALTER TABLE reader_cover_upload_task_v2 RENAME TO reader_cover_upload_task;
CREATE TABLE reader_cloud_cover_cache_error_v2 (
  account_id TEXT NOT NULL REFERENCES reader_account_cache(account_id) ON DELETE CASCADE,
  cover_blob_id TEXT NOT NULL,
  error_key TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (account_id, cover_blob_id)
);
INSERT INTO reader_cloud_cover_cache_error_v2 (account_id, cover_blob_id, error_key, updated_at)
SELECT account_id, cover_blob_id, error_key, updated_at FROM reader_cloud_cover_cache_error;
DROP TABLE reader_cloud_cover_cache_error;
ALTER TABLE reader_cloud_cover_cache_error_v2 RENAME TO reader_cloud_cover_cache_error;
)sql";

// Several history rows of one cloud book merge: a non-NULL value wins over NULL, the later change time is kept.
constexpr std::string_view STEP_20 = R"sql(
CREATE TABLE reader_cloud_reading_projection (
  account_id TEXT NOT NULL,
  cloud_publication_id TEXT NOT NULL,
  progression REAL,
  progress_updated_at TEXT,
  last_read_at TEXT,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (account_id, cloud_publication_id)
);
INSERT INTO reader_cloud_reading_projection
  (account_id, cloud_publication_id, progression, progress_updated_at, last_read_at, updated_at)
SELECT h.account_id, h.cloud_publication_id, h.progress_progression, h.progress_updated_at,
       (SELECT max(c.last_read_at) FROM reader_activity_local_component c WHERE c.publication_id = h.publication_id),
       h.deleted_at
  FROM reader_deleted_publication_history h
 WHERE h.account_id IS NOT NULL AND h.cloud_publication_id IS NOT NULL
 ORDER BY h.publication_id
ON CONFLICT (account_id, cloud_publication_id) DO UPDATE SET
  progression = coalesce(excluded.progression, progression),
  progress_updated_at = coalesce(excluded.progress_updated_at, progress_updated_at),
  last_read_at = coalesce(excluded.last_read_at, last_read_at),
  updated_at = max(updated_at, excluded.updated_at);
)sql";

// A task may outlive its source: deleting the source sets source_id to NULL, while the task keeps
// its own source_kind. URL is allowed only for tasks, since no stored source can have that kind. A
// recovery row blocks the deletion of its task through RESTRICT, and UNIQUE allows one recovery
// per task. Cleanup rows are keyed by credential reference and also survive their source, so the
// reference is still known afterwards. The configuration cache holds at most one row because id
// must be 1. A NULL expected_size or bytes_total passes its check, but a negative number does not.
constexpr std::string_view STEP_21 = R"sql(
CREATE TABLE online_import_source (
  id TEXT PRIMARY KEY NOT NULL,
  source_kind TEXT NOT NULL CHECK (source_kind IN ('OPDS','ONEDRIVE','WEBDAV','S3')),
  display_name TEXT NOT NULL,
  config_json TEXT NOT NULL,
  current_credential_ref TEXT,
  pending_credential_ref TEXT,
  state TEXT NOT NULL DEFAULT 'ACTIVE' CHECK (state IN ('ACTIVE','PREPARING','DELETING')),
  auth_state TEXT NOT NULL DEFAULT 'NOT_REQUIRED' CHECK ( auth_state IN ('NOT_REQUIRED','READY','REAUTH_REQUIRED') ),
  credential_expires_at TEXT,
  allow_insecure_http INTEGER NOT NULL DEFAULT 0 CHECK (allow_insecure_http IN (0,1)),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX idx_online_import_source_state ON online_import_source(state, updated_at);
CREATE TABLE online_import_task (
  id TEXT PRIMARY KEY NOT NULL,
  source_id TEXT REFERENCES online_import_source(id) ON DELETE SET NULL,
  source_kind TEXT NOT NULL CHECK (source_kind IN ('URL','OPDS','ONEDRIVE','WEBDAV','S3')),
  target_kind TEXT NOT NULL DEFAULT 'ebook' CHECK (target_kind = 'ebook'),
  remote_ref_json TEXT NOT NULL,
  temp_relative_path TEXT,
  remote_etag TEXT,
  remote_version TEXT,
  expected_size INTEGER CHECK (expected_size IS NULL OR expected_size >= 0),
  expected_publication_id TEXT NOT NULL,
  detected_format TEXT,
  content_hash TEXT,
  imported_publication_id TEXT,
  imported_asset_relative_path TEXT,
  import_committed_at TEXT,
  decision_context_json TEXT,
  task_credential_ref TEXT,
  credential_expires_at TEXT,
  state TEXT NOT NULL CHECK (state IN ( 'PENDING','DOWNLOADING','VALIDATING','IMPORTING', 'WAITING_CONFLICT','WAITING_HISTORY_DECISION','CANCEL_REQUESTED', 'COMPLETED','FAILED','CANCELED','SKIPPED','REJECTED' )),
  bytes_downloaded INTEGER NOT NULL DEFAULT 0 CHECK (bytes_downloaded >= 0),
  bytes_total INTEGER CHECK (bytes_total IS NULL OR bytes_total >= 0),
  error_key TEXT,
  warning_key TEXT,
  retryable INTEGER NOT NULL DEFAULT 0 CHECK (retryable IN (0,1)),
  attempt_count INTEGER NOT NULL DEFAULT 0 CHECK (attempt_count >= 0),
  lease_token TEXT,
  lease_expires_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  cancel_requested_at TEXT,
  completed_at TEXT
);
CREATE INDEX idx_online_import_task_state ON online_import_task(state, updated_at);
CREATE INDEX idx_online_import_task_source ON online_import_task(source_id, created_at);
CREATE TABLE online_import_recovery (
  id TEXT PRIMARY KEY NOT NULL,
  task_id TEXT NOT NULL UNIQUE REFERENCES online_import_task(id) ON DELETE RESTRICT,
  expected_publication_id TEXT NOT NULL,
  expected_content_hash TEXT NOT NULL,
  imported_publication_id TEXT,
  account_id TEXT NOT NULL,
  cloud_publication_id TEXT NOT NULL,
  state TEXT NOT NULL CHECK (state IN ( 'PREPARED','PENDING','RUNNING','WAITING_ACCOUNT','BLOCKED','COMPLETED','ABANDONED' )),
  attempt_count INTEGER NOT NULL DEFAULT 0 CHECK (attempt_count >= 0),
  lease_token TEXT,
  lease_expires_at TEXT,
  next_retry_at TEXT,
  error_key TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  completed_at TEXT
);
CREATE INDEX idx_online_import_recovery_state ON online_import_recovery(state, next_retry_at);
CREATE TABLE online_import_public_config_cache (
  id INTEGER PRIMARY KEY NOT NULL CHECK (id = 1),
  one_drive_client_id TEXT NOT NULL,
  etag TEXT,
  fetched_at TEXT NOT NULL
);
CREATE TABLE online_import_credential_cleanup (
  credential_ref TEXT PRIMARY KEY NOT NULL,
  source_id TEXT REFERENCES online_import_source(id) ON DELETE SET NULL,
  state TEXT NOT NULL DEFAULT 'PENDING' CHECK (state IN ('PENDING','DONE')),
  attempt_count INTEGER NOT NULL DEFAULT 0 CHECK (attempt_count >= 0),
  next_retry_at TEXT,
  last_error_key TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX idx_online_import_credential_cleanup_state ON online_import_credential_cleanup(state, next_retry_at);
)sql";

// The key pairs account and note, so one note can be bound to a different blob in each account,
// and deleting the note cascades to its bindings. The checks tie the columns together: a pending
// upload has no blob id yet, and a retry base version exists only while an upload is pending. For
// example, blob 12 with pending_upload 0 and no retry version is accepted, blob 12 with
// pending_upload 1 is refused, and so is retry version 3 with pending_upload 0. Code that finishes
// an upload must therefore change these columns in one UPDATE.
constexpr std::string_view STEP_22 = R"sql(
ALTER TABLE reader_note ADD COLUMN image_content_sha256 TEXT;
ALTER TABLE reader_sync_outbox ADD COLUMN prepared_payload_json TEXT;
CREATE TABLE reader_annotation_attachment_binding (
  account_id TEXT NOT NULL,
  local_annotation_id TEXT NOT NULL REFERENCES reader_note(id) ON DELETE CASCADE,
  attachment_blob_id INTEGER,
  content_sha256 TEXT,
  pending_upload INTEGER NOT NULL DEFAULT 0,
  retry_base_version INTEGER,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (account_id, local_annotation_id),
  CHECK (attachment_blob_id IS NULL OR attachment_blob_id > 0),
  CHECK (content_sha256 IS NULL OR length(content_sha256) = 64),
  CHECK (pending_upload IN (0, 1)),
  CHECK (pending_upload = 0 OR attachment_blob_id IS NULL),
  CHECK (retry_base_version IS NULL OR retry_base_version >= 0),
  CHECK (retry_base_version IS NULL OR pending_upload = 1)
);
CREATE INDEX idx_reader_annotation_attachment_blob
  ON reader_annotation_attachment_binding(account_id, attachment_blob_id);
)sql";

// Account-specific sync state moves to a table keyed by account; local files belong to the installation again.
constexpr std::string_view STEP_23 = R"sql(
CREATE TABLE reader_account_entity_sync_metadata (
  account_id TEXT NOT NULL,
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  entity_version INTEGER NOT NULL DEFAULT 1 CHECK (entity_version >= 0),
  base_server_seq INTEGER NOT NULL DEFAULT 0 CHECK (base_server_seq >= 0),
  is_deleted INTEGER NOT NULL DEFAULT 0 CHECK (is_deleted IN (0, 1)),
  relocation_required INTEGER NOT NULL DEFAULT 0 CHECK (relocation_required IN (0, 1)),
  updated_at TEXT NOT NULL,
  PRIMARY KEY (account_id, entity_type, entity_id)
);
INSERT INTO reader_account_entity_sync_metadata (
  account_id, entity_type, entity_id, entity_version, base_server_seq, is_deleted, relocation_required, updated_at)
SELECT account_id, entity_type, entity_id, entity_version, base_server_seq, is_deleted, relocation_required,
       updated_at
  FROM reader_entity_sync_metadata
 WHERE account_id IS NOT NULL;
UPDATE reader_entity_ownership SET owner_kind = 'LOCAL', account_id = NULL;
)sql";

}  // namespace

// The steps are appended in ascending order, and later ones build on tables of earlier ones: step
// 20 reads the history table of step 18, and step 22 extends the notes table of step 6. The
// scripts are constants with static storage, so a view of one stays valid as long as the program
// runs.
void append_catalogue_steps(std::vector<SchemaStep>& steps) {
  // Orphaned notes are grouped so that each publication gives one history row. Where its notes
  // disagree, min() picks the value that sorts first, so the titles Beta and Alpha give Alpha, and
  // the newest note time becomes deleted_at. Hashes, progress and account columns stay NULL,
  // because statistics and notes supply none of them.
  steps.push_back({18, STEP_18});
  // This step only changes the form of the cover tables; states, attempt counts and error keys are
  // carried over, so queued uploads keep their place.
  steps.push_back({19, STEP_19});
  // Step 20 must follow step 18, whose table it reads. Rows are applied in order of publication
  // id, which makes the merge repeatable: if row a has progression 0.4 and row b has 0.7, the
  // result is 0.7, and if b has NULL it stays 0.4. The two-argument max() compares the times as
  // text, so it relies on one sortable time format. Rows written by step 18 itself carry no
  // account id and are passed over.
  steps.push_back({20, STEP_20});
  // Step 21 creates new tables only and copies nothing, so existing data cannot make it fail.
  // Sources come first in the script, because tasks and the credential cleanup refer to them and
  // recoveries refer to tasks.
  steps.push_back({21, STEP_21});
  // The new note and outbox columns are nullable, so existing rows need no backfill. Step 25 later
  // clears prepared_payload_json, which makes this step a precondition of that one.
  steps.push_back({22, STEP_22});
  // Only metadata rows with an account id are copied, since the account is part of the new key;
  // the old table is left in place. The ownership update has no WHERE, so every row becomes LOCAL,
  // whichever account held it before. Step 27 adds its revision columns to the table created here.
  steps.push_back({23, STEP_23});
}

}  // namespace brelm
