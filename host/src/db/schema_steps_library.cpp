// The first schema of the library (the base script) and steps 2..8: shelves with colours, types and icons, comic
// volumes, reading statistics, notes and daily activity. Tables keep the column order in which steps added columns.
#include "db/schema_steps.hpp"

namespace brelm {

// Every statement has IF NOT EXISTS, so the script can run on an existing file without touching
// its data. For the same reason a column added here would never reach a file that already has the
// table; such changes belong in a step. The unique content_hash allows one asset per content, and
// a publication cannot exist without a source asset. The sync_outbox table holds one row per
// entity, so a second change to the same entity must replace the first.
const std::string_view BASE_SCHEMA_SCRIPT = R"sql(
CREATE TABLE IF NOT EXISTS asset (
  id TEXT PRIMARY KEY NOT NULL,
  content_hash TEXT NOT NULL UNIQUE,
  managed_relative_path TEXT NOT NULL,
  size_bytes INTEGER NOT NULL CHECK (size_bytes >= 0),
  mime_type TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'ready',
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS publication (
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
);
CREATE INDEX IF NOT EXISTS idx_publication_last_opened ON publication(last_opened_at DESC);
CREATE TABLE IF NOT EXISTS reading_progress (
  publication_id TEXT PRIMARY KEY NOT NULL REFERENCES publication(id) ON DELETE CASCADE,
  device_id TEXT NOT NULL,
  locator_json TEXT NOT NULL,
  progression REAL NOT NULL DEFAULT 0 CHECK (progression >= 0 AND progression <= 1),
  revision INTEGER NOT NULL DEFAULT 1,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS shelf (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS app_setting (
  setting_key TEXT PRIMARY KEY NOT NULL,
  value_json TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS sync_outbox (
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
CREATE INDEX IF NOT EXISTS idx_sync_outbox_pending ON sync_outbox(uploaded_at, created_at);
)sql";

namespace {

// Titles imported by the first versions carried a bracketed tail such as "Alpha (Second Edition)"; a bracket at the
// first position is no tail and stays.
constexpr std::string_view STEP_2 = R"sql(
ALTER TABLE shelf ADD COLUMN color TEXT NOT NULL DEFAULT '#5F8F7F';
CREATE TABLE publication_shelf (
  publication_id TEXT NOT NULL REFERENCES publication(id) ON DELETE CASCADE,
  shelf_id TEXT NOT NULL REFERENCES shelf(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL,
  PRIMARY KEY (publication_id, shelf_id)
);
CREATE INDEX idx_publication_shelf_shelf ON publication_shelf(shelf_id, publication_id);
UPDATE publication SET title = trim(substr(title, 1, instr(title, '（') - 1), ' ') WHERE instr(title, '（') > 1;
UPDATE publication SET title = trim(substr(title, 1, instr(title, '(') - 1), ' ') WHERE instr(title, '(') > 1;
)sql";

// SQLite accepts a NOT NULL column on an existing table only with a non-NULL default, and that
// default also fills old rows: shelves made before this step become ebook shelves. Volume indexes
// start at 0 and are unique within a publication, so two comics may each have a volume 0.
constexpr std::string_view STEP_3 = R"sql(
ALTER TABLE shelf ADD COLUMN publication_type TEXT NOT NULL DEFAULT 'ebook' CHECK (publication_type IN ('ebook', 'comic'));
ALTER TABLE shelf ADD COLUMN icon TEXT NOT NULL DEFAULT 'books';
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
)sql";

// There is deliberately no foreign key to publication: the row keeps its own title, author and
// format and so survives the deletion of the book. Step 18 builds history from just such rows.
constexpr std::string_view STEP_4 = R"sql(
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
);
CREATE INDEX idx_reading_statistic_last_read ON reading_statistic(last_read_at DESC);
)sql";

// Existing statistics get NULL here, so readers must accept a missing cover path.
constexpr std::string_view STEP_5 = R"sql(
ALTER TABLE reading_statistic ADD COLUMN cover_relative_path TEXT;
)sql";

// Like the statistics, notes copy the publication's details and have no foreign key, so they
// remain when the book goes. Allowing another colour or kind later means rebuilding the table,
// since SQLite cannot alter a CHECK.
constexpr std::string_view STEP_6 = R"sql(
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
);
CREATE INDEX idx_reader_note_publication ON reader_note(publication_id, updated_at DESC);
CREATE INDEX idx_reader_note_updated ON reader_note(updated_at DESC);
)sql";

// The length check accepts a plain date such as 2024-05-31 and refuses a full timestamp; it does
// not look at the characters. The key allows one row per publication and day, so further sessions
// must add to that row.
constexpr std::string_view STEP_7 = R"sql(
CREATE TABLE reading_activity_day (
  publication_id TEXT NOT NULL,
  activity_date TEXT NOT NULL CHECK (length(activity_date) = 10),
  total_seconds INTEGER NOT NULL DEFAULT 0 CHECK (total_seconds >= 0),
  session_count INTEGER NOT NULL DEFAULT 0 CHECK (session_count >= 0),
  PRIMARY KEY (publication_id, activity_date)
);
CREATE INDEX idx_reading_activity_day_date ON reading_activity_day(activity_date DESC);
)sql";

// Old notes get an empty JSON array, so tags can be parsed without a NULL check, while the image
// path may be NULL.
constexpr std::string_view STEP_8 = R"sql(
ALTER TABLE reader_note ADD COLUMN tags_json TEXT NOT NULL DEFAULT '[]';
ALTER TABLE reader_note ADD COLUMN image_relative_path TEXT;
)sql";

}  // namespace

// Steps that add columns must follow the step that creates their table: 5 needs 4, and 8 needs 6.
void append_library_steps(std::vector<SchemaStep>& steps) {
  // In "Alpha (Second Edition)" the bracket is at position 7, so the first six characters are kept
  // and trimmed to "Alpha". The cut is at the first bracket, and any text after the closing one
  // goes too.
  steps.push_back({2, STEP_2});
  steps.push_back({3, STEP_3});
  steps.push_back({4, STEP_4});
  steps.push_back({5, STEP_5});
  steps.push_back({6, STEP_6});
  steps.push_back({7, STEP_7});
  steps.push_back({8, STEP_8});
}

}  // namespace brelm
