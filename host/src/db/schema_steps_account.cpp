// Schema steps 9..17: the reader account, the sync identity of this installation, cursors, bindings, ownership, the
// cloud catalogue, the sync outbox and its metadata, staging and conflicts, transfers and the cover-upload queue.
#include "db/schema_steps.hpp"

namespace brelm {

namespace {

// Covers already stored are classified by where the file sits; backslashes of paths written on Windows read as "/".
// LIKE ignores ASCII case, GLOB does not.
constexpr std::string_view STEP_9 = R"sql(
ALTER TABLE publication ADD COLUMN cover_source TEXT NOT NULL DEFAULT 'UNKNOWN';
ALTER TABLE publication ADD COLUMN cover_review_required INTEGER NOT NULL DEFAULT 0;
ALTER TABLE publication ADD COLUMN content_fingerprint TEXT;
ALTER TABLE publication ADD COLUMN fingerprint_version INTEGER;
UPDATE publication SET cover_source = CASE
  WHEN cover_relative_path IS NULL THEN 'UNKNOWN'
  WHEN publication_type = 'comic'
       AND (replace(cover_relative_path, '\', '/') LIKE '%/pages/%'
            OR replace(cover_relative_path, '\', '/') LIKE '%/volumes/%') THEN 'COMIC_FIRST_PAGE'
  WHEN publication_type = 'ebook' AND format IN ('EPUB', 'MOBI', 'AZW', 'AZW3')
       AND replace(cover_relative_path, '\', '/') GLOB '*/cover.*' THEN 'EMBEDDED'
  WHEN format <> 'PDF' AND replace(cover_relative_path, '\', '/') GLOB '*/cover-*' THEN 'USER_CUSTOM'
  ELSE 'UNKNOWN'
END;
UPDATE publication SET cover_review_required =
  CASE WHEN cover_relative_path IS NOT NULL AND cover_source = 'UNKNOWN' THEN 1 ELSE 0 END;
UPDATE publication
   SET content_fingerprint = (SELECT asset.content_hash FROM asset WHERE asset.id = publication.source_asset_id),
       fingerprint_version = 1
 WHERE publication_type = 'ebook';
CREATE TABLE reader_account_cache (
  account_id TEXT PRIMARY KEY NOT NULL,
  display_name TEXT NOT NULL DEFAULT '',
  avatar_url TEXT,
  permissions_json TEXT NOT NULL DEFAULT '[]',
  is_active INTEGER NOT NULL DEFAULT 0 CHECK (is_active IN (0, 1)),
  refreshed_at TEXT NOT NULL
);
CREATE UNIQUE INDEX idx_reader_account_cache_active ON reader_account_cache(is_active) WHERE is_active = 1;
CREATE TABLE reader_device_state (
  singleton_id INTEGER PRIMARY KEY NOT NULL CHECK (singleton_id = 1),
  device_id TEXT NOT NULL UNIQUE,
  next_sequence INTEGER NOT NULL DEFAULT 1 CHECK (next_sequence >= 1),
  protocol_version INTEGER NOT NULL DEFAULT 1 CHECK (protocol_version >= 1),
  updated_at TEXT NOT NULL
);
CREATE TABLE reader_sync_cursor (
  account_id TEXT PRIMARY KEY NOT NULL,
  cursor INTEGER NOT NULL DEFAULT 0 CHECK (cursor >= 0),
  bootstrap_id TEXT,
  bootstrap_version INTEGER NOT NULL DEFAULT 0 CHECK (bootstrap_version >= 0),
  last_success_at TEXT
);
CREATE TABLE reader_publication_binding (
  account_id TEXT NOT NULL,
  cloud_publication_id TEXT NOT NULL,
  local_publication_id TEXT REFERENCES publication(id) ON DELETE SET NULL,
  content_hash TEXT,
  content_fingerprint TEXT,
  fingerprint_version INTEGER,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (account_id, cloud_publication_id),
  UNIQUE (account_id, local_publication_id)
);
CREATE INDEX idx_reader_publication_binding_hash ON reader_publication_binding(account_id, content_hash);
CREATE INDEX idx_reader_publication_binding_fingerprint
  ON reader_publication_binding(account_id, fingerprint_version, content_fingerprint);
CREATE TABLE reader_entity_ownership (
  local_publication_id TEXT PRIMARY KEY NOT NULL REFERENCES publication(id) ON DELETE CASCADE,
  owner_kind TEXT NOT NULL CHECK (owner_kind IN ('LOCAL', 'ACCOUNT')),
  account_id TEXT,
  assigned_at TEXT NOT NULL,
  CHECK ((owner_kind = 'LOCAL' AND account_id IS NULL) OR (owner_kind = 'ACCOUNT' AND account_id IS NOT NULL))
);
INSERT OR IGNORE INTO reader_entity_ownership (local_publication_id, owner_kind, account_id, assigned_at)
  SELECT id, 'LOCAL', NULL, created_at FROM publication;
CREATE TABLE reader_cloud_publication_cache (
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
  resource_sync_policy TEXT NOT NULL CHECK (resource_sync_policy IN ('BOOK_FILE','DATA_ONLY')),
  cloud_file_state TEXT NOT NULL,
  entity_version INTEGER NOT NULL DEFAULT 1 CHECK (entity_version >= 1),
  server_seq INTEGER NOT NULL DEFAULT 0 CHECK (server_seq >= 0),
  deleted_at TEXT,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (account_id, cloud_publication_id)
);
CREATE INDEX idx_reader_cloud_publication_cache_projection
  ON reader_cloud_publication_cache(account_id, resource_sync_policy, cloud_file_state, deleted_at);
)sql";

// The events of the first outbox move into the account-aware outbox as local events; the old table stays.
constexpr std::string_view STEP_10 = R"sql(
ALTER TABLE shelf ADD COLUMN sync_version INTEGER NOT NULL DEFAULT 1;
ALTER TABLE shelf ADD COLUMN is_deleted INTEGER NOT NULL DEFAULT 0;
ALTER TABLE publication_shelf ADD COLUMN sync_version INTEGER NOT NULL DEFAULT 1;
ALTER TABLE publication_shelf ADD COLUMN is_deleted INTEGER NOT NULL DEFAULT 0;
ALTER TABLE publication_shelf ADD COLUMN updated_at TEXT;
UPDATE publication_shelf SET updated_at = created_at;
ALTER TABLE reader_note ADD COLUMN sync_version INTEGER NOT NULL DEFAULT 1;
ALTER TABLE reader_note ADD COLUMN is_deleted INTEGER NOT NULL DEFAULT 0;
CREATE TABLE reader_entity_sync_metadata (
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  account_id TEXT,
  entity_version INTEGER NOT NULL DEFAULT 1 CHECK (entity_version >= 1),
  base_server_seq INTEGER NOT NULL DEFAULT 0 CHECK (base_server_seq >= 0),
  is_deleted INTEGER NOT NULL DEFAULT 0 CHECK (is_deleted IN (0, 1)),
  relocation_required INTEGER NOT NULL DEFAULT 0 CHECK (relocation_required IN (0, 1)),
  updated_at TEXT NOT NULL,
  PRIMARY KEY (entity_type, entity_id)
);
CREATE INDEX idx_reader_entity_sync_metadata_account
  ON reader_entity_sync_metadata(account_id, entity_type, is_deleted);
CREATE TABLE reader_sync_outbox (
  event_id TEXT PRIMARY KEY NOT NULL,
  owner_kind TEXT NOT NULL CHECK (owner_kind IN ('LOCAL', 'ACCOUNT')),
  account_id TEXT,
  device_id TEXT,
  device_sequence INTEGER,
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  operation TEXT NOT NULL CHECK (operation IN ('upsert', 'delete')),
  base_version INTEGER NOT NULL DEFAULT 0 CHECK (base_version >= 0),
  base_server_seq INTEGER NOT NULL DEFAULT 0 CHECK (base_server_seq >= 0),
  payload_json TEXT,
  protocol_version INTEGER NOT NULL DEFAULT 1 CHECK (protocol_version >= 1),
  status TEXT NOT NULL CHECK (status IN ('LOCAL_PENDING', 'PENDING', 'ACK', 'REJECTED')),
  retry_count INTEGER NOT NULL DEFAULT 0 CHECK (retry_count >= 0),
  last_error_key TEXT,
  created_at TEXT NOT NULL,
  acknowledged_at TEXT,
  CHECK ((owner_kind = 'LOCAL' AND account_id IS NULL AND status IN ('LOCAL_PENDING', 'ACK'))
      OR (owner_kind = 'ACCOUNT' AND account_id IS NOT NULL AND device_id IS NOT NULL
          AND device_sequence IS NOT NULL AND status IN ('PENDING', 'ACK', 'REJECTED')))
);
CREATE INDEX idx_reader_sync_outbox_pending
  ON reader_sync_outbox(account_id, status, device_sequence, created_at);
CREATE INDEX idx_reader_sync_outbox_entity
  ON reader_sync_outbox(owner_kind, account_id, entity_type, entity_id, created_at);
CREATE TABLE reader_remote_tombstone (
  account_id TEXT NOT NULL,
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  entity_version INTEGER NOT NULL CHECK (entity_version >= 1),
  server_seq INTEGER NOT NULL CHECK (server_seq >= 0),
  deleted_at TEXT NOT NULL,
  PRIMARY KEY (account_id, entity_type, entity_id)
);
INSERT OR IGNORE INTO reader_sync_outbox (
  event_id, owner_kind, account_id, device_id, device_sequence, entity_type, entity_id, operation, base_version,
  base_server_seq, payload_json, protocol_version, status, retry_count, last_error_key, created_at, acknowledged_at)
SELECT id, 'LOCAL', NULL, NULL, NULL, entity_type, entity_id, operation, max(revision - 1, 0),
       0, payload_json, 1, CASE WHEN uploaded_at IS NULL THEN 'LOCAL_PENDING' ELSE 'ACK' END, 0, NULL, created_at,
       uploaded_at
  FROM sync_outbox;
)sql";

// No table here has a foreign key, so deleting a publication or an account leaves its rows in
// place. Activity is counted in one row per publication, device, day and epoch, so seconds written
// under a new epoch never overwrite an older total. The partial unique index allows one preference
// document per account; rows without an account are kept apart by owner_key alone. In transfers,
// state takes any text and no CHECK ties bytes_completed to bytes_total, so the writer must keep
// both right.
constexpr std::string_view STEP_11 = R"sql(
CREATE TABLE reader_migration_marker (
  marker_key TEXT PRIMARY KEY NOT NULL,
  completed_at TEXT NOT NULL
);
CREATE TABLE reader_activity_local_component (
  publication_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  activity_date TEXT NOT NULL,
  history_epoch INTEGER NOT NULL DEFAULT 0 CHECK (history_epoch >= 0),
  total_seconds INTEGER NOT NULL DEFAULT 0 CHECK (total_seconds >= 0),
  session_count INTEGER NOT NULL DEFAULT 0 CHECK (session_count >= 0),
  first_read_at TEXT,
  last_read_at TEXT,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (publication_id, device_id, activity_date, history_epoch)
);
CREATE INDEX idx_reader_activity_local_component_device
  ON reader_activity_local_component(device_id, history_epoch, activity_date);
CREATE TABLE reader_statistic_epoch (
  publication_id TEXT PRIMARY KEY NOT NULL,
  history_epoch INTEGER NOT NULL DEFAULT 0 CHECK (history_epoch >= 0),
  updated_at TEXT NOT NULL
);
CREATE TABLE reader_roaming_preference (
  owner_key TEXT PRIMARY KEY NOT NULL,
  account_id TEXT,
  value_json TEXT NOT NULL DEFAULT '{}',
  field_versions_json TEXT NOT NULL DEFAULT '{}',
  entity_version INTEGER NOT NULL DEFAULT 1 CHECK (entity_version >= 1),
  migrated_from_local_storage INTEGER NOT NULL DEFAULT 0 CHECK (migrated_from_local_storage IN (0, 1)),
  updated_at TEXT NOT NULL
);
CREATE UNIQUE INDEX idx_reader_roaming_preference_account
  ON reader_roaming_preference(account_id) WHERE account_id IS NOT NULL;
CREATE TABLE reader_transfer_task (
  task_id TEXT PRIMARY KEY NOT NULL,
  account_id TEXT NOT NULL,
  cloud_publication_id TEXT NOT NULL,
  direction TEXT NOT NULL CHECK (direction IN ('UPLOAD', 'DOWNLOAD')),
  state TEXT NOT NULL,
  bytes_total INTEGER NOT NULL DEFAULT 0 CHECK (bytes_total >= 0),
  bytes_completed INTEGER NOT NULL DEFAULT 0 CHECK (bytes_completed >= 0),
  upload_id TEXT,
  temporary_relative_path TEXT,
  error_key TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX idx_reader_transfer_task_account ON reader_transfer_task(account_id, state, updated_at);
)sql";

// Staging holds one row per account and entity, since server_seq is not in the key: changes 5 and
// 9 of the same entity cannot both stay, and the second write must replace the first or fail. Its
// operation words are upper case while reader_sync_outbox takes 'upsert' and 'delete'; the CHECKs
// compare case, so a value cannot be copied across unchanged. Entity binding is one to one within
// an account and type, through its key and its UNIQUE. staged_cursor may be NULL, because a CHECK
// that yields NULL passes.
constexpr std::string_view STEP_12 = R"sql(
CREATE TABLE reader_sync_staging (
  account_id TEXT NOT NULL,
  server_seq INTEGER NOT NULL CHECK (server_seq >= 0),
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  operation TEXT NOT NULL CHECK (operation IN ('UPSERT', 'DELETE')),
  entity_version INTEGER NOT NULL CHECK (entity_version >= 1),
  snapshot_json TEXT NOT NULL,
  PRIMARY KEY (account_id, entity_type, entity_id)
);
CREATE INDEX idx_reader_sync_staging_sequence ON reader_sync_staging(account_id, server_seq);
CREATE TABLE reader_entity_binding (
  account_id TEXT NOT NULL,
  entity_type TEXT NOT NULL,
  cloud_entity_id TEXT NOT NULL,
  local_entity_id TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (account_id, entity_type, cloud_entity_id),
  UNIQUE (account_id, entity_type, local_entity_id)
);
CREATE TABLE reader_sync_conflict (
  conflict_id TEXT PRIMARY KEY NOT NULL,
  account_id TEXT NOT NULL,
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  conflict_kind TEXT NOT NULL,
  local_json TEXT,
  remote_json TEXT NOT NULL,
  server_seq INTEGER,
  status TEXT NOT NULL DEFAULT 'PENDING' CHECK (status IN ('PENDING', 'RESOLVED')),
  created_at TEXT NOT NULL,
  resolved_at TEXT
);
CREATE INDEX idx_reader_sync_conflict_pending ON reader_sync_conflict(account_id, status, created_at);
CREATE TABLE reader_sync_runtime (
  account_id TEXT PRIMARY KEY NOT NULL,
  phase TEXT NOT NULL,
  retry_count INTEGER NOT NULL DEFAULT 0 CHECK (retry_count >= 0),
  next_retry_at TEXT,
  last_error_key TEXT,
  last_attempt_at TEXT,
  last_success_at TEXT,
  staged_cursor INTEGER CHECK (staged_cursor >= 0),
  summary_json TEXT,
  updated_at TEXT NOT NULL
);
)sql";

// The added columns have neither default nor NOT NULL, so tasks created before this step read NULL
// in them and readers must allow for it. Part rows go with their task through ON DELETE CASCADE,
// which works only on a connection with foreign_keys on, as apply_base_schema sets it. The index
// ends in part_number, so the pending parts of one task come out in order without a sort.
constexpr std::string_view STEP_13 = R"sql(
ALTER TABLE reader_transfer_task ADD COLUMN local_publication_id TEXT;
ALTER TABLE reader_transfer_task ADD COLUMN source_relative_path TEXT;
ALTER TABLE reader_transfer_task ADD COLUMN expected_sha256 TEXT;
ALTER TABLE reader_transfer_task ADD COLUMN mime_type TEXT;
ALTER TABLE reader_transfer_task ADD COLUMN file_extension TEXT;
ALTER TABLE reader_transfer_task ADD COLUMN remote_ticket TEXT;
CREATE TABLE reader_transfer_part (
  task_id TEXT NOT NULL REFERENCES reader_transfer_task(task_id) ON DELETE CASCADE,
  part_number INTEGER NOT NULL CHECK (part_number >= 1),
  offset_bytes INTEGER NOT NULL CHECK (offset_bytes >= 0),
  size_bytes INTEGER NOT NULL CHECK (size_bytes >= 0),
  sha256 TEXT NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('PENDING', 'COMPLETED')),
  updated_at TEXT NOT NULL,
  PRIMARY KEY (task_id, part_number)
);
CREATE INDEX idx_reader_transfer_part_state ON reader_transfer_part(task_id, state, part_number);
)sql";

// SQLite adds a NOT NULL column to an existing table only with a non-null default, hence the 0.
// Rows cached earlier read 0 until they are written again, so 0 does not prove an empty file.
constexpr std::string_view STEP_14 = R"sql(
ALTER TABLE reader_cloud_publication_cache ADD COLUMN size_bytes INTEGER NOT NULL DEFAULT 0;
)sql";

// Existing cursor rows take 'LOCAL', as does a new row whose insert names no choice. The default
// must be one of the two words in the CHECK, or such inserts would fail.
constexpr std::string_view STEP_15 = R"sql(
ALTER TABLE reader_sync_cursor ADD COLUMN preference_choice TEXT NOT NULL DEFAULT 'LOCAL'
  CHECK (preference_choice IN ('LOCAL', 'CLOUD'));
)sql";

// Renaming keeps the stored row, so a next_sequence of 42 is read as next_client_sequence 42
// afterwards instead of starting again at 1. The table is renamed first because the column renames
// address it by its new name; SQLite carries the new column names into the UNIQUE and CHECK
// itself. The device columns of reader_sync_outbox and reader_activity_local_component keep their
// names, so queries across these tables need both spellings.
constexpr std::string_view STEP_16 = R"sql(
ALTER TABLE reader_device_state RENAME TO reader_sync_client_state;
ALTER TABLE reader_sync_client_state RENAME COLUMN device_id TO client_id;
ALTER TABLE reader_sync_client_state RENAME COLUMN next_sequence TO next_client_sequence;
)sql";

// One cover upload per cloud book whose file is in the cloud but whose cover is not. Only accounts still in the
// account cache get one: the queue refers to that table, and a binding left behind by a removed account would
// otherwise fail the foreign key and with it every later start.
constexpr std::string_view STEP_17 = R"sql(
CREATE TABLE reader_cover_upload_task (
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
CREATE TABLE reader_cloud_cover_cache_error (
  account_id TEXT NOT NULL REFERENCES reader_account_cache(account_id) ON DELETE CASCADE,
  cover_blob_id TEXT NOT NULL,
  error_key TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (account_id, cover_blob_id)
);
INSERT INTO reader_cover_upload_task (
  account_id, cloud_publication_id, local_publication_id, cover_relative_path, state, attempt_count, error_key,
  updated_at)
SELECT b.account_id, b.cloud_publication_id, p.id, p.cover_relative_path, 'PENDING', 0, NULL, datetime('now')
  FROM reader_publication_binding b
  JOIN publication p ON p.id = b.local_publication_id
  JOIN reader_cloud_publication_cache c
    ON c.account_id = b.account_id AND c.cloud_publication_id = b.cloud_publication_id
 WHERE p.cover_relative_path IS NOT NULL
   AND c.resource_sync_policy = 'BOOK_FILE'
   AND c.cloud_file_state = 'READY'
   AND c.cover_blob_id IS NULL
   AND c.deleted_at IS NULL
   AND EXISTS (SELECT 1 FROM reader_account_cache a WHERE a.account_id = b.account_id);
)sql";

}  // namespace

// Each entry leaves procedure null, so run_schema_step executes the script. The order of the calls
// is the order of execution: were 16 pushed before 15, the stored version would already be 16 when
// 15 came up, its gate would find 16 >= 15 and the step would be skipped for good. A changed text
// reaches only files still below that step's number. The views stay valid because they point at
// string literals.
void append_account_steps(std::vector<SchemaStep>& steps) {
  steps.push_back({9, STEP_9});
  // base_version is revision less one, floored at 0 to meet its CHECK: revision 5 gives 4,
  // revisions 1 and 0 both give 0. An event with uploaded_at becomes ACK, one without becomes
  // LOCAL_PENDING, the two states the CHECK allows a LOCAL row. OR IGNORE skips an event that
  // breaks a constraint instead of failing the step. publication_shelf.updated_at is added as
  // nullable and filled from created_at; later inserts must supply it or it stays NULL.
  steps.push_back({10, STEP_10});
  // Only creates tables and copies no earlier rows. The marker table starts empty, so
  // is_migration_marked answers false for each key on a file just brought to 11.
  steps.push_back({11, STEP_11});
  // None of its statements touches an earlier table, so only the version number ties it to its
  // place.
  steps.push_back({12, STEP_12});
  // Alters reader_transfer_task and refers to it, so step 11 must have run.
  steps.push_back({13, STEP_13});
  // Extends the cloud cache of step 9. The column has no CHECK, so the writer has to keep negative
  // sizes out.
  steps.push_back({14, STEP_14});
  // Adds to the cursor table of step 9, which is keyed by account, so the choice is held per
  // account.
  steps.push_back({15, STEP_15});
  // Queries on reader_sync_client_state need a file at 16 or later, while step 9 must keep the old
  // names because it runs first.
  steps.push_back({16, STEP_16});
  // The inner joins drop a binding whose local_publication_id is NULL or that has no cached cloud
  // row. Binding, cache and task table share the same key pair, so one binding yields at most one
  // task and the plain INSERT meets no duplicate. Only covers that qualify at the moment of the
  // upgrade are queued; this step does not pick up later ones.
  steps.push_back({17, STEP_17});
}

}  // namespace brelm
