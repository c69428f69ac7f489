CREATE TABLE asset (
  id TEXT PRIMARY KEY NOT NULL,
  content_hash TEXT NOT NULL UNIQUE,
  managed_relative_path TEXT NOT NULL,
  size_bytes INTEGER NOT NULL CHECK (size_bytes >= 0),
  mime_type TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'ready',
  created_at TEXT NOT NULL
);
CREATE TABLE publication (
  id TEXT PRIMARY KEY NOT NULL,
  publication_type TEXT NOT NULL CHECK (publication_type IN ('ebook', 'comic')),
  format TEXT NOT NULL,
  title TEXT NOT NULL,
  author TEXT,
  user_title TEXT,
  user_author TEXT,
  cover_asset_id TEXT REFERENCES asset(id),
  source_asset_id TEXT NOT NULL REFERENCES asset(id),
  cover_relative_path TEXT,
  page_count INTEGER,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  last_opened_at TEXT
, cover_source TEXT NOT NULL DEFAULT 'UNKNOWN', cover_review_required INTEGER NOT NULL DEFAULT 0, content_fingerprint TEXT, fingerprint_version INTEGER, source_file_name TEXT, source_file_name_key TEXT, reset_reading_history INTEGER NOT NULL DEFAULT 0 CHECK (reset_reading_history IN (0, 1)));
CREATE INDEX idx_publication_last_opened ON publication(last_opened_at DESC);
CREATE TABLE reading_progress (
  publication_id TEXT PRIMARY KEY NOT NULL REFERENCES publication(id) ON DELETE CASCADE,
  device_id TEXT NOT NULL,
  locator_json TEXT NOT NULL,
  progression REAL NOT NULL DEFAULT 0 CHECK (progression >= 0 AND progression <= 1),
  revision INTEGER NOT NULL DEFAULT 1,
  updated_at TEXT NOT NULL
);
CREATE TABLE shelf (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
, color TEXT NOT NULL DEFAULT '#5F8F7F', publication_type TEXT NOT NULL DEFAULT 'ebook' CHECK (publication_type IN ('ebook', 'comic')), icon TEXT NOT NULL DEFAULT 'books', sync_version INTEGER NOT NULL DEFAULT 1, is_deleted INTEGER NOT NULL DEFAULT 0);
CREATE TABLE app_setting (
  setting_key TEXT PRIMARY KEY NOT NULL,
  value_json TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE sync_outbox (
  id TEXT PRIMARY KEY NOT NULL,
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  operation TEXT NOT NULL CHECK (operation IN ('upsert', 'delete')),
  revision INTEGER NOT NULL,
  payload_json TEXT,
  created_at TEXT NOT NULL,
  uploaded_at TEXT,
  UNIQUE (entity_type, entity_id)
);
CREATE INDEX idx_sync_outbox_pending ON sync_outbox(uploaded_at, created_at);
CREATE TABLE publication_shelf (
  publication_id TEXT NOT NULL REFERENCES publication(id) ON DELETE CASCADE,
  shelf_id TEXT NOT NULL REFERENCES shelf(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL, sync_version INTEGER NOT NULL DEFAULT 1, is_deleted INTEGER NOT NULL DEFAULT 0, updated_at TEXT,
  PRIMARY KEY (publication_id, shelf_id)
);
CREATE INDEX idx_publication_shelf_shelf ON publication_shelf(shelf_id, publication_id);
CREATE INDEX idx_shelf_publication_type ON shelf(publication_type, sort_order, created_at);
CREATE TABLE comic_volume (
  id TEXT PRIMARY KEY NOT NULL,
  publication_id TEXT NOT NULL REFERENCES publication(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  volume_index INTEGER NOT NULL CHECK (volume_index >= 0),
  relative_path TEXT NOT NULL,
  page_count INTEGER NOT NULL CHECK (page_count > 0),
  created_at TEXT NOT NULL,
  UNIQUE (publication_id, volume_index)
);
CREATE INDEX idx_comic_volume_publication ON comic_volume(publication_id, volume_index);
CREATE TABLE reading_statistic (
  publication_id TEXT PRIMARY KEY NOT NULL,
  publication_type TEXT NOT NULL CHECK (publication_type IN ('ebook', 'comic')),
  format TEXT NOT NULL,
  title TEXT NOT NULL,
  author TEXT NOT NULL DEFAULT '',
  total_seconds INTEGER NOT NULL DEFAULT 0 CHECK (total_seconds >= 0),
  session_count INTEGER NOT NULL DEFAULT 0 CHECK (session_count >= 0),
  first_read_at TEXT NOT NULL,
  last_read_at TEXT NOT NULL
, cover_relative_path TEXT);
CREATE INDEX idx_reading_statistic_last_read ON reading_statistic(last_read_at DESC);
CREATE TABLE reader_note (
  id TEXT PRIMARY KEY NOT NULL,
  publication_id TEXT NOT NULL,
  publication_type TEXT NOT NULL CHECK (publication_type IN ('ebook', 'comic')),
  format TEXT NOT NULL,
  publication_title TEXT NOT NULL,
  publication_author TEXT NOT NULL DEFAULT '',
  annotation_kind TEXT NOT NULL CHECK (annotation_kind IN ('note', 'highlight')),
  target_kind TEXT NOT NULL CHECK (target_kind IN ('text', 'page')),
  locator_json TEXT NOT NULL,
  quote_text TEXT NOT NULL DEFAULT '',
  note_text TEXT NOT NULL DEFAULT '',
  color TEXT NOT NULL CHECK (color IN ('yellow', 'green', 'blue', 'pink', 'purple')),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
, tags_json TEXT NOT NULL DEFAULT '[]', image_relative_path TEXT, sync_version INTEGER NOT NULL DEFAULT 1, is_deleted INTEGER NOT NULL DEFAULT 0, image_content_sha256 TEXT);
CREATE INDEX idx_reader_note_publication ON reader_note(publication_id, updated_at DESC);
CREATE INDEX idx_reader_note_updated ON reader_note(updated_at DESC);
CREATE TABLE reading_activity_day (
  publication_id TEXT NOT NULL,
  activity_date TEXT NOT NULL CHECK (length(activity_date) = 10),
  total_seconds INTEGER NOT NULL DEFAULT 0 CHECK (total_seconds >= 0),
  session_count INTEGER NOT NULL DEFAULT 0 CHECK (session_count >= 0),
  PRIMARY KEY (publication_id, activity_date)
);
CREATE INDEX idx_reading_activity_day_date ON reading_activity_day(activity_date DESC);
CREATE TABLE reader_account_cache (
  account_id TEXT PRIMARY KEY NOT NULL,
  display_name TEXT NOT NULL DEFAULT '',
  avatar_url TEXT,
  permissions_json TEXT NOT NULL DEFAULT '[]',
  is_active INTEGER NOT NULL DEFAULT 0 CHECK (is_active IN (0, 1)),
  refreshed_at TEXT NOT NULL
, auth_required INTEGER NOT NULL DEFAULT 0 CHECK(auth_required IN (0,1)));
CREATE UNIQUE INDEX idx_reader_account_cache_active ON reader_account_cache(is_active) WHERE is_active = 1;
CREATE TABLE IF NOT EXISTS "reader_sync_client_state" (
  singleton_id INTEGER PRIMARY KEY NOT NULL CHECK (singleton_id = 1),
  client_id TEXT NOT NULL UNIQUE,
  next_client_sequence INTEGER NOT NULL DEFAULT 1 CHECK (next_client_sequence >= 1),
  protocol_version INTEGER NOT NULL DEFAULT 1 CHECK (protocol_version >= 1),
  updated_at TEXT NOT NULL
);
CREATE TABLE reader_sync_cursor (
  account_id TEXT PRIMARY KEY NOT NULL,
  cursor INTEGER NOT NULL DEFAULT 0 CHECK (cursor >= 0),
  bootstrap_id TEXT,
  bootstrap_version INTEGER NOT NULL DEFAULT 0 CHECK (bootstrap_version >= 0),
  last_success_at TEXT
, preference_choice TEXT NOT NULL DEFAULT 'LOCAL'
  CHECK (preference_choice IN ('LOCAL', 'CLOUD')));
CREATE TABLE reader_publication_binding (
  account_id TEXT NOT NULL,
  cloud_publication_id TEXT NOT NULL,
  local_publication_id TEXT REFERENCES publication(id) ON DELETE SET NULL,
  content_hash TEXT,
  content_fingerprint TEXT,
  fingerprint_version INTEGER,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL, file_resolution TEXT NOT NULL DEFAULT 'LOCAL'
  CHECK (file_resolution IN ('LOCAL', 'CLOUD_PENDING')),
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
  acknowledged_at TEXT, prepared_payload_json TEXT, local_revision INTEGER NOT NULL DEFAULT 0, prepared_mutation_json TEXT,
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
, local_publication_id TEXT, source_relative_path TEXT, expected_sha256 TEXT, mime_type TEXT, file_extension TEXT, remote_ticket TEXT);
CREATE INDEX idx_reader_transfer_task_account ON reader_transfer_task(account_id, state, updated_at);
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
, resolution_event_id TEXT);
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
, source_file_name TEXT, source_file_name_key TEXT);
CREATE INDEX idx_reader_deleted_publication_hash ON reader_deleted_publication_history(content_hash);
CREATE INDEX idx_reader_deleted_publication_identity
  ON reader_deleted_publication_history(publication_type, format, title, author, deleted_at DESC);
CREATE TABLE IF NOT EXISTS "reader_cover_upload_task" (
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
CREATE TABLE IF NOT EXISTS "reader_cloud_cover_cache_error" (
  account_id TEXT NOT NULL REFERENCES reader_account_cache(account_id) ON DELETE CASCADE,
  cover_blob_id TEXT NOT NULL,
  error_key TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (account_id, cover_blob_id)
);
CREATE TABLE reader_cloud_reading_projection (
  account_id TEXT NOT NULL,
  cloud_publication_id TEXT NOT NULL,
  progression REAL,
  progress_updated_at TEXT,
  last_read_at TEXT,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (account_id, cloud_publication_id)
);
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
CREATE TABLE reader_account_entity_sync_metadata (
  account_id TEXT NOT NULL,
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  entity_version INTEGER NOT NULL DEFAULT 1 CHECK (entity_version >= 0),
  base_server_seq INTEGER NOT NULL DEFAULT 0 CHECK (base_server_seq >= 0),
  is_deleted INTEGER NOT NULL DEFAULT 0 CHECK (is_deleted IN (0, 1)),
  relocation_required INTEGER NOT NULL DEFAULT 0 CHECK (relocation_required IN (0, 1)),
  updated_at TEXT NOT NULL, local_revision INTEGER NOT NULL DEFAULT 0, acknowledged_revision INTEGER NOT NULL DEFAULT 0, acknowledged_snapshot_json TEXT,
  PRIMARY KEY (account_id, entity_type, entity_id)
);
CREATE UNIQUE INDEX idx_publication_source_file_name_key
  ON publication(source_file_name_key) WHERE source_file_name_key IS NOT NULL;
CREATE INDEX idx_reader_deleted_publication_filename
  ON reader_deleted_publication_history(source_file_name_key, deleted_at);
CREATE TABLE IF NOT EXISTS "reader_cloud_publication_cache" (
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
CREATE INDEX idx_reader_cloud_publication_cache_projection
  ON reader_cloud_publication_cache(account_id, resource_sync_policy, cloud_file_state, deleted_at);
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
CREATE TABLE reader_sync_resolution_recovery (
  account_id TEXT NOT NULL,
  rejected_event_id TEXT NOT NULL,
  recovery_event_id TEXT NOT NULL,
  created_at TEXT NOT NULL,
  PRIMARY KEY (account_id, rejected_event_id),
  UNIQUE (account_id, recovery_event_id)
);
