// The schema runner up to version 23: a new file gets every table and index, legacy rows written at old versions
// come out as the data moves say, and a failure in any step leaves the previous version for a clean re-run.
#include <gtest/gtest.h>

#include <set>

#include "db/schema_migration.hpp"
#include "db/schema_migration_test_seams.hpp"
#include "db_test_support.hpp"

namespace brelm {
namespace {

using test::exec;
using test::open_db;
using test::query_int;
using test::query_text;

// Returns a set, so callers compare names without caring about creation order. SQLite gives the
// indexes it makes for PRIMARY KEY and UNIQUE constraints a NULL sql column; the filter drops them
// and leaves those made by CREATE INDEX.
std::set<std::string> schema_names(LibraryDatabase& db, const char* type) {
  auto names = db.query_rows("SELECT name FROM sqlite_schema WHERE type = ?1 AND sql IS NOT NULL",
                             [](const Row& row) { return row.text(0); }, type);
  return {names.value().begin(), names.value().end()};
}

// Returns void because gtest's fatal assertions need that. A failure leaves only this helper, not
// the calling test, which goes on with its next line.
void migrate_to(const std::filesystem::path& path, int version) {
  auto migrated = migrate_schema_up_to(path, version);
  ASSERT_TRUE(migrated) << "to " << version << ": " << migrated.error().detail();
}

// Both lists are compared as complete sets, so an extra table or index fails the test just as a
// missing one does. A step up to 23 that adds or drops one must change the list here.
TEST(db_migrations, an_empty_file_reaches_23_with_every_table_and_index_of_those_versions) {
  test::TempDir dir;
  const auto path = dir / "reader.sqlite3";
  migrate_to(path, 23);
  auto db = open_db(path);
  EXPECT_EQ(query_int(db, "PRAGMA user_version"), 23);
  // WAL mode is stored in the database file, so a connection opened after the migration reports it
  // too.
  EXPECT_EQ(query_text(db, "PRAGMA journal_mode"), "wal");
  // sync_outbox stays in the list beside reader_sync_outbox: its rows are copied to the new table
  // and the old one is not dropped.
  const std::set<std::string> tables = {
      "app_setting", "asset", "comic_volume", "online_import_credential_cleanup", "online_import_public_config_cache",
      "online_import_recovery", "online_import_source", "online_import_task", "publication", "publication_shelf",
      "reader_account_cache", "reader_account_entity_sync_metadata", "reader_activity_local_component",
      "reader_annotation_attachment_binding", "reader_cloud_cover_cache_error", "reader_cloud_publication_cache",
      "reader_cloud_reading_projection", "reader_cover_upload_task", "reader_deleted_publication_history",
      "reader_entity_binding", "reader_entity_ownership", "reader_entity_sync_metadata", "reader_migration_marker",
      "reader_note", "reader_publication_binding", "reader_remote_tombstone", "reader_roaming_preference",
      "reader_statistic_epoch", "reader_sync_client_state", "reader_sync_conflict", "reader_sync_cursor",
      "reader_sync_outbox", "reader_sync_runtime", "reader_sync_staging", "reader_transfer_part",
      "reader_transfer_task", "reading_activity_day", "reading_progress", "reading_statistic", "shelf", "sync_outbox"};
  EXPECT_EQ(schema_names(db, "table"), tables);
  const std::set<std::string> indexes = {
      "idx_comic_volume_publication", "idx_online_import_credential_cleanup_state", "idx_online_import_recovery_state",
      "idx_online_import_source_state", "idx_online_import_task_source", "idx_online_import_task_state",
      "idx_publication_last_opened", "idx_publication_shelf_shelf", "idx_reader_account_cache_active",
      "idx_reader_activity_local_component_device", "idx_reader_annotation_attachment_blob",
      "idx_reader_cloud_publication_cache_projection", "idx_reader_deleted_publication_hash",
      "idx_reader_deleted_publication_identity", "idx_reader_entity_sync_metadata_account",
      "idx_reader_note_publication", "idx_reader_note_updated", "idx_reader_publication_binding_fingerprint",
      "idx_reader_publication_binding_hash", "idx_reader_roaming_preference_account",
      "idx_reader_sync_conflict_pending", "idx_reader_sync_outbox_entity", "idx_reader_sync_outbox_pending",
      "idx_reader_sync_staging_sequence", "idx_reader_transfer_part_state", "idx_reader_transfer_task_account",
      "idx_reading_activity_day_date", "idx_reading_statistic_last_read", "idx_shelf_publication_type",
      "idx_sync_outbox_pending"};
  EXPECT_EQ(schema_names(db, "index"), indexes);
  // Column order matters to readers by position: spot-check tables that several steps grew.
  EXPECT_EQ(query_text(db, "SELECT group_concat(name) FROM pragma_table_info('shelf')"),
            "id,name,sort_order,created_at,updated_at,color,publication_type,icon,sync_version,is_deleted");
  EXPECT_EQ(query_text(db, "SELECT group_concat(name) FROM pragma_table_info('reader_sync_client_state')"),
            "singleton_id,client_id,next_client_sequence,protocol_version,updated_at");
}

// Rows as the old versions wrote them, added at the version where their tables appeared, then migrated to 23.
TEST(db_migrations, legacy_rows_come_out_as_the_data_moves_say) {
  test::TempDir dir;
  const auto path = dir / "reader.sqlite3";
  // The file stops at versions 1, 9, 17 and 18 on its way to 23. At each stop rows are added that
  // a later step has to transform, so moving a stop past that step would leave its data move
  // untested.
  migrate_to(path, 1);
  {
    // The block closes this connection before the next migration opens the file.
    auto db = open_db(path);
    // Each publication is one input variant. p1 has a bracketed tail and a cover path with
    // backslashes, which the raw string keeps as they are; p2 starts with a bracket; p3 uses
    // full-width brackets. p5 and p7 are both TXT with similar cover names, but the upper-case
    // COVER- of p5 ends as UNKNOWN:1 while p7 becomes USER_CUSTOM:0. p6 has no cover and needs no
    // review. Of the outbox rows, o1 is still open and o2 carries an acknowledgement time.
    exec(db, R"sql(
INSERT INTO asset VALUES ('a1', 'h1', 'library/h1/book.epub', 1, 'application/epub+zip', 'ready', 't0');
INSERT INTO asset VALUES ('a2', 'h2', 'library/h2/x', 1, 'application/pdf', 'ready', 't0');
INSERT INTO publication (id, publication_type, format, title, source_asset_id, cover_relative_path, created_at,
  updated_at) VALUES
  ('p1', 'ebook', 'EPUB', 'Alpha (Second Edition)', 'a1', 'library\h1\cover.jpg', '2020-01-01', 't'),
  ('p2', 'ebook', 'PDF', '(Leading) Title', 'a2', 'library/h2/cover-1.png', '2020-01-02', 't'),
  ('p3', 'comic', 'DIR', '漫画（第一卷）', 'a2', 'library/c/pages/001.jpg', '2020-01-03', 't'),
  ('p4', 'comic', 'DIR', 'Vol', 'a2', 'library/c/VOLUMES/1/x.jpg', '2020-01-04', 't'),
  ('p5', 'ebook', 'TXT', 'Gamma', 'a2', 'library/h/COVER-x.png', '2020-01-05', 't'),
  ('p6', 'ebook', 'MOBI', 'Beta', 'a2', NULL, '2020-01-06', 't'),
  ('p7', 'ebook', 'TXT', 'Own', 'a2', 'library/h/cover-2.png', '2020-01-07', 't');
INSERT INTO shelf (id, name, created_at, updated_at) VALUES ('s1', 'Shelf', 't', 't');
INSERT INTO sync_outbox VALUES ('o1', 'shelf', 's1', 'upsert', 3, '{}', '2021-01-01', NULL);
INSERT INTO sync_outbox VALUES ('o2', 'shelf', 's2', 'delete', 0, NULL, '2021-01-02', '2021-01-03');
)sql");
  }
  // The membership and the two outbox rows must be in place before step 10, which converts both.
  migrate_to(path, 9);
  {
    auto db = open_db(path);
    // gone1 has a statistic and a note, so the two sources compete for one history row. gone2 has
    // only notes, two of them, which must become one row with the smaller title Eta and the later
    // date 2023-03-03. The statistic of p1 must give no history, since that publication still
    // exists.
    exec(db, R"sql(
INSERT INTO publication_shelf (publication_id, shelf_id, created_at) VALUES ('p1', 's1', '2020-05-05');
INSERT INTO reading_statistic VALUES ('gone1', 'ebook', 'EPUB', 'Stat title', 'A', 10, 1, 'f', '2022-02-02', NULL);
INSERT INTO reading_statistic VALUES ('p1', 'ebook', 'EPUB', 'Alive', '', 10, 1, 'f', '2022-02-02', NULL);
INSERT INTO reader_note (id, publication_id, publication_type, format, publication_title, annotation_kind,
  target_kind, locator_json, color, created_at, updated_at) VALUES
  ('n1', 'gone1', 'ebook', 'EPUB', 'Note title', 'note', 'text', '{}', 'yellow', 'c', '2023-01-01'),
  ('n2', 'gone2', 'comic', 'DIR', 'Zeta', 'note', 'page', '{}', 'blue', 'c', '2023-03-03'),
  ('n3', 'gone2', 'comic', 'DIR', 'Eta', 'highlight', 'page', '{}', 'blue', 'c', '2023-02-02');
INSERT INTO reader_account_cache (account_id, is_active, refreshed_at) VALUES ('acc1', 1, 't');
INSERT INTO reader_publication_binding (account_id, cloud_publication_id, local_publication_id, created_at,
  updated_at) VALUES ('acc1', 'cloudA', 'p1', 't', 't'), ('gone-acc', 'cloudB', 'p2', 't', 't'),
  ('acc1', 'cloudC', 'p7', 't', 't');
INSERT INTO reader_cloud_publication_cache (account_id, cloud_publication_id, publication_type, format, title,
  resource_sync_policy, cloud_file_state, updated_at) VALUES
  ('acc1', 'cloudA', 'ebook', 'EPUB', 'Alpha', 'BOOK_FILE', 'READY', 't'),
  ('gone-acc', 'cloudB', 'ebook', 'PDF', 'X', 'BOOK_FILE', 'READY', 't'),
  ('acc1', 'cloudC', 'ebook', 'TXT', 'Own', 'BOOK_FILE', 'NONE', 't');
)sql");
  }
  // The three bindings added at version 9 now meet the step that queues covers. cloudA passes,
  // cloudB fails because gone-acc has no account row, and cloudC fails because its file state is
  // NONE. The path of cloudA keeps its backslashes in the queue.
  migrate_to(path, 17);
  {
    auto db = open_db(path);
    // The metadata row of s1 has no account and must not turn up in the account table later. The
    // two activity days of gone3 supply the last reading time of the merged projection, where the
    // later one wins. Giving p1 to acc1 leaves step 23 an ownership row to reset.
    exec(db, R"sql(
INSERT INTO reader_entity_sync_metadata (entity_type, entity_id, account_id, updated_at) VALUES
  ('publication', 'p1', 'acc1', 'u1'), ('shelf', 's1', NULL, 'u2');
INSERT INTO reader_activity_local_component (publication_id, device_id, activity_date, last_read_at, updated_at)
  VALUES ('gone3', 'd', '2024-01-01', '2024-01-01T10:00:00+00:00', 'u'),
         ('gone3', 'd', '2024-01-02', '2024-01-02T10:00:00+00:00', 'u');
UPDATE reader_entity_ownership SET owner_kind = 'ACCOUNT', account_id = 'acc1' WHERE local_publication_id = 'p1';
)sql");
  }
  // Step 18 has by now built the history of gone1 and gone2 itself; the rows below are added
  // afterwards, as input for the merge in step 20.
  migrate_to(path, 18);
  {
    auto db = open_db(path);
    // Both rows point to cloudZ but neither has the whole answer: gone3 holds the progress of 0.4,
    // gone4 only the later deletion date. The merged row must take 0.4 and 2024-01-03 from the
    // first and 2024-03-01 from the second, so the newer row's NULL must not erase known progress.
    exec(db, R"sql(
INSERT INTO reader_deleted_publication_history (publication_id, publication_type, format, title, account_id,
  cloud_publication_id, progress_progression, progress_updated_at, deleted_at) VALUES
  ('gone3', 'ebook', 'EPUB', 'T', 'acc1', 'cloudZ', 0.4, '2024-01-03', '2024-02-01'),
  ('gone4', 'ebook', 'EPUB', 'T', 'acc1', 'cloudZ', NULL, NULL, '2024-03-01');
)sql");
  }
  migrate_to(path, 23);
  // Everything below reads the final state at version 23, so a value set by an early step must
  // also survive the later ones.
  auto db = open_db(path);

  // Step 2: bracketed tails are cut, a bracket at the start is no tail.
  EXPECT_EQ(query_text(db, "SELECT group_concat(title, '|') FROM (SELECT title FROM publication ORDER BY id)"),
            "Alpha|(Leading) Title|漫画|Vol|Gamma|Beta|Own");
  // Step 9: covers classified by path (backslashes read as "/"; LIKE ignores case, GLOB does not).
  EXPECT_EQ(query_text(db, "SELECT group_concat(cover_source || ':' || cover_review_required, ' ') FROM"
                           " (SELECT * FROM publication ORDER BY id)"),
            "EMBEDDED:0 UNKNOWN:1 COMIC_FIRST_PAGE:0 COMIC_FIRST_PAGE:0 UNKNOWN:1 UNKNOWN:0 USER_CUSTOM:0");
  // For p1 the fingerprint h1, the hash of its asset, is followed by version 1, which gives "h11".
  // For p3 the coalesce yields "-", but joining the NULL version makes the whole text NULL, and
  // group_concat skips NULLs.
  EXPECT_EQ(query_text(db, "SELECT group_concat(coalesce(content_fingerprint, '-') || fingerprint_version, ' ') FROM"
                           " (SELECT * FROM publication WHERE id IN ('p1', 'p3') ORDER BY id)"),
            "h11");  // the comic keeps NULL in both
  // One row for each of the seven publications; the count at version 23 also shows that the reset
  // in step 23 did not drop any.
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM reader_entity_ownership"), 7);
  // The assignment time is the publication's own creation date, not the time of the migration.
  EXPECT_EQ(query_text(db, "SELECT assigned_at FROM reader_entity_ownership WHERE local_publication_id = 'p2'"),
            "2020-01-02");
  // Step 10: memberships get their change time, the first outbox moves over as local events.
  EXPECT_EQ(query_text(db, "SELECT updated_at || sync_version || is_deleted FROM publication_shelf"), "2020-05-0510");
  // The version 3 of o1 becomes base version 2, while the 0 of o2 stays 0 and does not go
  // negative. An acknowledgement time decides between ACK and LOCAL_PENDING. The coalesce is
  // needed because a NULL would make the text of o1 NULL and drop it from the result.
  EXPECT_EQ(query_text(db, "SELECT group_concat(event_id || ',' || owner_kind || ',' || base_version || ',' || status"
                           " || ',' || coalesce(acknowledged_at, '-'), ' ') FROM reader_sync_outbox"),
            "o1,LOCAL,2,LOCAL_PENDING,- o2,LOCAL,0,ACK,2021-01-03");
  // The old rows are still there after the copy.
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM sync_outbox"), 2);
  // Step 17: one cover upload for the bound cloud book whose file is ready; none for a binding whose account is
  // gone from the account cache, and none for a file that is not ready.
  EXPECT_EQ(query_text(db, "SELECT account_id || '/' || cloud_publication_id || '/' || cover_relative_path || '/' ||"
                           " state || length(updated_at) FROM reader_cover_upload_task"),
            "acc1/cloudA/library\\h1\\cover.jpg/PENDING19");
  // Step 18: statistics win over notes for one id; notes group to their smallest texts and latest change.
  EXPECT_EQ(query_text(db, "SELECT group_concat(publication_id || ':' || title || ':' || deleted_at, ' ') FROM"
                           " (SELECT * FROM reader_deleted_publication_history ORDER BY publication_id)"),
            "gone1:Stat title:2022-02-02 gone2:Eta:2023-03-03 gone3:T:2024-02-01 gone4:T:2024-03-01");
  // Step 20: two history rows of one cloud book merge into one projection.
  EXPECT_EQ(query_text(db, "SELECT progression || ',' || progress_updated_at || ',' || last_read_at || ',' ||"
                           " updated_at FROM reader_cloud_reading_projection WHERE cloud_publication_id = 'cloudZ'"),
            "0.4,2024-01-03,2024-01-02T10:00:00+00:00,2024-03-01");
  // Step 23: account metadata copied; every publication belongs to the installation again.
  EXPECT_EQ(query_text(db, "SELECT account_id || entity_type || entity_id || updated_at FROM"
                           " reader_account_entity_sync_metadata"),
            "acc1publicationp1u1");
  // p1 was switched to ACCOUNT at version 17, so this fails if the reset is skipped.
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM reader_entity_ownership WHERE owner_kind <> 'LOCAL'"), 0);
}

// One file climbs through all the steps. Each step is first made to fail, compared with the state
// before it, then run for real, and its result is the starting point of the next round. This
// relies on schema_steps() listing the versions in ascending order.
TEST(db_migrations, a_failure_in_any_step_leaves_the_previous_version_and_a_clean_rerun) {
  test::TempDir dir;
  const auto path = dir / "reader.sqlite3";
  migrate_to(path, 1);
  {
    auto db = open_db(path);
    // An untouched file would have few rows to compare. The bracketed title gives step 2 something
    // to rewrite and the outbox row gives step 10 something to copy, so a half-done data move
    // would show in the content dump.
    exec(db, "INSERT INTO asset VALUES ('a1', 'h1', 'library/h1/b.epub', 1, 'm', 'ready', 't0');"
             "INSERT INTO publication (id, publication_type, format, title, source_asset_id, created_at, updated_at)"
             " VALUES ('p1', 'ebook', 'EPUB', 'Alpha (2nd)', 'a1', 't', 't');"
             "INSERT INTO sync_outbox VALUES ('o1', 'shelf', 's1', 'upsert', 3, '{}', 'c', NULL);");
  }
  for (const SchemaStep& step : schema_steps()) {
    SCOPED_TRACE("step " + std::to_string(step.version));
    const int previous = step.version == IDENTITY_REPAIR_VERSION + 1 ? IDENTITY_REPAIR_VERSION : step.version - 1;
    // After the first round the file normally stands at this version already; the call matters
    // when the list of steps leaves a gap.
    migrate_to(path, previous);
    // Schema and rows are captured separately because a step may change only one of them: cutting
    // titles, for instance, leaves every table definition as it was.
    const std::string schema_before = test::schema_dump(path);
    std::string rows_before;
    {
      auto db = open_db(path);
      rows_before = test::content_dump(db);
    }
    // The hook returns an error for the tested version and success for any other, so the failure
    // is tied to this one step.
    MigrationFaults faults{[&](int version) -> LibraryResult<void> {
      if (version == step.version) return LibraryError::database("injected failure");
      return {};
    }};
    auto failed = migrate_schema_up_to(path, step.version, faults);
    ASSERT_FALSE(failed);
    // Matching the text proves that the run stopped at the injected error and not at a real fault
    // in the step.
    EXPECT_EQ(failed.error().detail(), "injected failure");
    auto db = open_db(path);
    // The base script assigns no number: a file at version 1 still reads 0.
    EXPECT_EQ(query_int(db, "PRAGMA user_version"), previous == 1 ? 0 : previous);
    EXPECT_EQ(test::schema_dump(path), schema_before);
    EXPECT_EQ(test::content_dump(db), rows_before);
    // The same step without the fault must now succeed on the very file that saw the failure, with
    // no repair in between.
    migrate_to(path, step.version);
    // The connection opened before the rerun is still in use here and must see the version that
    // the runner committed through its own connection.
    EXPECT_EQ(query_int(db, "PRAGMA user_version"), step.version);
  }
}

// Here SQLite itself refuses a statement halfway through a step, instead of an error returned by
// the hook.
TEST(db_migrations, a_statement_that_fails_inside_a_step_rolls_the_whole_step_back) {
  test::TempDir dir;
  const auto path = dir / "reader.sqlite3";
  migrate_to(path, 11);
  {
    // A table in the way of step 12's third creation: its first two creations must not survive the failure.
    auto db = open_db(path);
    // The name alone causes the clash, so one dummy column is enough. The block then closes the
    // connection before the migration starts.
    exec(db, "CREATE TABLE reader_sync_conflict (x);");
  }
  auto failed = migrate_schema_up_to(path, 12);
  ASSERT_FALSE(failed);
  // The exact message shows that the step got as far as the blocked creation.
  EXPECT_EQ(failed.error().detail(), "table reader_sync_conflict already exists");
  auto db = open_db(path);
  EXPECT_EQ(query_int(db, "PRAGMA user_version"), 11);
  // These are the two tables created before the clash. CREATE TABLE is transactional in SQLite, so
  // rolling back the step removes them again and the count is 0.
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM sqlite_schema WHERE name IN ('reader_sync_staging',"
                          " 'reader_entity_binding')"),
            0);
  // Removing the obstacle is all that is needed before step 12 can run again.
  exec(db, "DROP TABLE reader_sync_conflict;");
  migrate_to(path, 12);
}

TEST(db_migrations, migration_markers_are_read_on_the_given_connection) {
  test::TempDir dir;
  const auto path = dir / "reader.sqlite3";
  migrate_to(path, 23);
  auto db = open_db(path);
  // The literal pins the stored text of the marker. If LOCATOR_MIGRATION_MARKER changed, files
  // marked with the old text would no longer count as migrated, and this test would fail.
  exec(db, "INSERT INTO reader_migration_marker VALUES ('locator-v1', 't');");
  auto marked = is_migration_marked(db, LOCATOR_MIGRATION_MARKER);
  auto unmarked = is_migration_marked(db, LEGACY_ACTIVITY_MIGRATION_MARKER);
  // Each result has two levels: its truth value says only that the query worked, and the
  // dereferenced value is the answer. Testing unmarked without the star would be true here
  // although the marker is absent.
  ASSERT_TRUE(marked && unmarked);
  EXPECT_TRUE(*marked);
  EXPECT_FALSE(*unmarked);
}

}  // namespace
}  // namespace brelm
