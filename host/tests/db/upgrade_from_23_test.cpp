// Versions 24..29 on a file written at version 23: file names and keys with duplicates, the repair of false cloud
// bindings (including one that two cloud records match), orphaned statistics, the sync reset, the rebuilt cloud
// catalogue and the per-account revisions.
#include <gtest/gtest.h>

#include "db/migrate_database.hpp"
#include "db/schema_migration_test_seams.hpp"
#include "db_test_support.hpp"

namespace brelm {
namespace {

using test::exec;
using test::open_db;
using test::query_int;
using test::query_text;

// Seeds a schema 23 file with rows that later steps must change, drop or leave alone, runs the
// upgrade and compares what is left as short strings. Each expected string follows from these
// rows: r-id holds asset hash hR, which only canonY shares, while m-id holds hM, which both many1
// and many2 share. Queries that return several rows mostly read from an ordered subquery, so that
// group_concat gives a stable text. The second test needs none of these rows and stops at version
// 24, to see that step alone.
constexpr const char* V23_ROWS = R"sql(
INSERT INTO asset VALUES ('a1', 'h1', 'library/h1/x', 1, 'm', 'ready', 't'), ('aR', 'hR', 'library/hR/x', 1, 'm', 'ready', 't'),
  ('aM', 'hM', 'library/hM/x', 1, 'm', 'ready', 't');
INSERT INTO publication (id, publication_type, format, title, source_asset_id, created_at, updated_at) VALUES
  ('b-id', 'ebook', 'EPUB', 'Book ', 'a1', 't', 't'),
  ('a-id', 'ebook', 'EPUB', 'Book', 'a1', 't', 't'),
  ('c-id', 'comic', 'DIR', ' Comic. ', 'a1', 't', 't'),
  ('u-id', 'ebook', 'FB2', 'ÜBER Buch', 'a1', 't', 't'),
  ('o-id', 'ebook', 'DJVU', 'Odd', 'a1', 't', 't'),
  ('r-id', 'ebook', 'EPUB', 'Rebind', 'aR', 't', 't'),
  ('m-id', 'ebook', 'EPUB', 'Many', 'aM', 't', 't');
INSERT INTO reader_account_cache (account_id, is_active, refreshed_at) VALUES ('acc1', 1, 't');
INSERT INTO reader_publication_binding (account_id, cloud_publication_id, local_publication_id, created_at, updated_at)
  VALUES ('acc1', 'staleX', 'r-id', 't', 't'), ('acc1', 'staleM', 'm-id', 't', 't');
INSERT INTO reader_cloud_publication_cache (account_id, cloud_publication_id, publication_type, format, title,
  content_hash, resource_sync_policy, cloud_file_state, updated_at) VALUES
  ('acc1', 'canonY', 'ebook', 'EPUB', 'Rebind', 'hR', 'BOOK_FILE', 'READY', 't'),
  ('acc1', 'many1', 'ebook', 'EPUB', 'Many', 'hM', 'BOOK_FILE', 'READY', 't'),
  ('acc1', 'many2', 'ebook', 'EPUB', 'Many', 'hM', 'BOOK_FILE', 'READY', 't'),
  ('acc1', 'dataonly', 'ebook', 'TXT', 'Data', NULL, 'DATA_ONLY', 'NONE', 't');
INSERT INTO reader_sync_outbox (event_id, owner_kind, account_id, device_id, device_sequence, entity_type, entity_id,
  operation, status, last_error_key, prepared_payload_json, retry_count, created_at) VALUES
  ('e1', 'ACCOUNT', 'acc1', 'd', 5, 'publication', 'r-id', 'upsert', 'REJECTED', 'FILENAME_CONFLICT', NULL, 0, 'c'),
  ('e2', 'ACCOUNT', 'acc1', 'd', 7, 'shelf', 's1', 'upsert', 'PENDING', 'NET', '{"x":1}', 2, 'c'),
  ('e3', 'ACCOUNT', 'acc1', 'd', 6, 'publication', 'm-id', 'upsert', 'REJECTED', 'FILENAME_CONFLICT', NULL, 0, 'c'),
  ('e4', 'ACCOUNT', 'acc2', 'd', 3, 'shelf', 's2', 'upsert', 'ACK', NULL, NULL, 0, 'c'),
  ('e5', 'LOCAL', NULL, NULL, NULL, 'shelf', 's3', 'upsert', 'LOCAL_PENDING', NULL, NULL, 0, 'c');
INSERT INTO reader_account_entity_sync_metadata (account_id, entity_type, entity_id, updated_at) VALUES
  ('acc1', 'shelf', 's1', 'u'), ('acc1', 'publication', 'r-id', 'u');
INSERT INTO reader_transfer_task (task_id, account_id, cloud_publication_id, direction, state, created_at, updated_at)
  VALUES ('t1', 'acc1', 'staleX', 'UPLOAD', 'PENDING', 'c', 'u');
INSERT INTO reader_cover_upload_task (account_id, cloud_publication_id, local_publication_id, cover_relative_path,
  updated_at) VALUES ('acc1', 'staleX', 'r-id', 'c.jpg', 'u'), ('acc1', 'staleM', 'm-id', 'c.jpg', 'u');
INSERT INTO reader_sync_conflict (conflict_id, account_id, entity_type, entity_id, conflict_kind, remote_json, created_at)
  VALUES ('k1', 'acc1', 'publication', 'r-id', 'FILENAME_CONFLICT', '{}', 'c');
INSERT INTO reader_deleted_publication_history (publication_id, publication_type, format, title, deleted_at) VALUES
  ('hist1', 'ebook', 'PDF', 'Old. ', 'd');
INSERT INTO reading_statistic (publication_id, publication_type, format, title, first_read_at, last_read_at) VALUES
  ('orphan', 'ebook', 'EPUB', 'T', 'f', 'l'), ('canonY', 'ebook', 'EPUB', 'T', 'f', 'l'),
  ('hist1', 'ebook', 'EPUB', 'T', 'f', 'l'), ('r-id', 'ebook', 'EPUB', 'T', 'f', 'l');
INSERT INTO reading_activity_day VALUES ('orphan', '2024-01-01', 1, 1), ('r-id', '2024-01-01', 1, 1);
INSERT INTO reader_statistic_epoch VALUES ('orphan', 1, 'u');
INSERT INTO reader_activity_local_component (publication_id, device_id, activity_date, updated_at) VALUES
  ('orphan', 'd', '2024-01-01', 'u'), ('hist1', 'd', '2024-01-01', 'u');
INSERT INTO reader_cloud_reading_projection (account_id, cloud_publication_id, updated_at) VALUES
  ('acc1', 'canonY', 'u'), ('acc1', 'nocache', 'u');
INSERT INTO reader_sync_staging VALUES ('acc1', 1, 'SHELF', 's1', 'UPSERT', 1, '{}');
INSERT INTO reader_sync_cursor (account_id, cursor, bootstrap_id, bootstrap_version, last_success_at) VALUES
  ('acc1', 9, 'boot', 1, 'l');
INSERT INTO reader_sync_runtime VALUES ('acc1', 'SYNCING', 3, 'n', 'E', 'a', 's', 4, '{}', 'u');
)sql";

// Covers the whole way from 23 to the current version. File names come from the trimmed title plus
// an extension for formats such as EPUB and FB2; DIR and DJVU add none, so ' Comic. ' becomes
// Comic. Keys lower only ASCII letters: 'ÜBER Buch' gives 'Über buch.fb2'. 'Book ' and 'Book' both
// give book.epub, and a-id keeps the key although b-id was inserted first, which leaves b-id with
// NULL.
TEST(db_upgrade_from_23, stale_rows_and_duplicate_keys_upgrade_to_the_expected_rows) {
  test::DataRoot root;
  std::filesystem::create_directories(root.state.data_root);
  // The seed must meet exactly this schema: several of its INSERTs name no columns, so they fail
  // as soon as a table has another column count.
  ASSERT_TRUE(migrate_schema_up_to(root.state.database_path, 23));
  {
    // The inner block ends this connection before migrate_database works on the same file.
    auto db = open_db(root.state.database_path);
    exec(db, V23_ROWS);
  }
  auto migrated = migrate_database(root.state);
  ASSERT_TRUE(migrated) << migrated.error().detail();
  auto db = open_db(root.state.database_path);
  EXPECT_EQ(query_int(db, "PRAGMA user_version"), 29);

  // Step 24: names from titles and formats; of two equal keys the id that sorts first keeps it.
  EXPECT_EQ(query_text(db, "SELECT group_concat(id || '=' || source_file_name || '/' || coalesce(source_file_name_key,"
                           " 'NULL'), ' ') FROM (SELECT * FROM publication ORDER BY id)"),
            "a-id=Book.epub/book.epub b-id=Book.epub/NULL c-id=Comic/comic m-id=Many.epub/many.epub "
            "o-id=Odd/odd r-id=Rebind.epub/rebind.epub u-id=ÜBER Buch.fb2/Über buch.fb2");
  // 'Old. ' loses its trailing space and dot before the extension is added, otherwise the name
  // would be 'Old. .pdf'.
  EXPECT_EQ(query_text(db, "SELECT source_file_name || '/' || source_file_name_key FROM"
                           " reader_deleted_publication_history"),
            "Old.pdf/old.pdf");
  EXPECT_EQ(query_int(db, "SELECT sum(reset_reading_history) FROM publication"), 0);

  // Step 25: the one clear case is rebound, the ambiguous one stays as it was.
  EXPECT_EQ(query_text(db, "SELECT group_concat(cloud_publication_id || '->' || coalesce(local_publication_id, 'NULL')"
                           " || ':' || coalesce(content_hash, '-') || ':' || file_resolution, ' ') FROM"
                           " (SELECT * FROM reader_publication_binding ORDER BY cloud_publication_id)"),
            "canonY->r-id:hR:LOCAL staleM->m-id:-:LOCAL");
  // The upload task was queued for staleX. It has to follow the binding to canonY, or it would
  // point at a cloud id that no binding has any more.
  EXPECT_EQ(query_text(db, "SELECT cloud_publication_id FROM reader_transfer_task"), "canonY");
  // Cover tasks do not follow the rebinding: the one for staleX is gone, and the one for the
  // ambiguous staleM stays.
  EXPECT_EQ(query_text(db, "SELECT group_concat(cloud_publication_id) FROM reader_cover_upload_task"), "staleM");
  // e2 started with a payload, two retries and the error NET. All three are cleared, so the event
  // remains but nothing prepared before the upgrade is sent again.
  EXPECT_EQ(query_text(db, "SELECT coalesce(prepared_payload_json, 'NULL') || retry_count ||"
                           " coalesce(last_error_key, 'NULL') FROM reader_sync_outbox WHERE event_id = 'e2'"),
            "NULL0NULL");
  // Conflict k1 belongs to the rebound r-id. Only the length of the time is compared, 19
  // characters as in 'YYYY-MM-DD hh:mm:ss', because its value depends on the clock.
  EXPECT_EQ(query_text(db, "SELECT status || length(resolved_at) FROM reader_sync_conflict"), "RESOLVED19");
  // A statistic stays if its id is known in some table: r-id is a local publication, canonY a
  // cached cloud record and hist1 a deleted publication in the history. The row named orphan is in
  // none of them and goes, together with its day row.
  EXPECT_EQ(query_text(db, "SELECT group_concat(publication_id) FROM (SELECT publication_id FROM reading_statistic"
                           " ORDER BY 1)"),
            "canonY,hist1,r-id");
  EXPECT_EQ(query_text(db, "SELECT group_concat(publication_id) FROM reading_activity_day"), "r-id");
  // The legacy activity migration then gives every remaining lifetime row its epoch and the day row a component.
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM reader_statistic_epoch"), 3);
  // The hist1 component comes from the seed and the r-id one is made from the day row. The
  // expected date is read back from that row, which works because the check above leaves exactly
  // one row there.
  EXPECT_EQ(query_text(db, "SELECT group_concat(publication_id || '/' || activity_date) FROM (SELECT * FROM"
                           " reader_activity_local_component ORDER BY publication_id, activity_date)"),
            "hist1/2024-01-01,r-id/" + query_text(db, "SELECT activity_date FROM reading_activity_day"));
  // The nocache projection has no record in the cloud cache, so it is dropped.
  EXPECT_EQ(query_text(db, "SELECT group_concat(cloud_publication_id) FROM reader_cloud_reading_projection"),
            "canonY");
  // The sync reset of steps 24 and 25.
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM reader_sync_staging"), 0);
  // The cursor row itself survives; 9, 'boot', 1 and 'l' become 0, NULL, 0 and NULL, so the next
  // sync starts from the beginning.
  EXPECT_EQ(query_text(db, "SELECT cursor || coalesce(bootstrap_id, 'NULL') || bootstrap_version ||"
                           " coalesce(last_success_at, 'NULL') FROM reader_sync_cursor"),
            "0NULL0NULL");
  // The coalesce yields 'NULL' only if all six optional columns are NULL, so one leftover value is
  // enough to change the text. The seeded updated_at 'u' has length 1; 19 shows that a new time
  // was written.
  EXPECT_EQ(query_text(db, "SELECT phase || retry_count || coalesce(next_retry_at, last_error_key, last_attempt_at,"
                           " last_success_at, staged_cursor, summary_json, 'NULL') || length(updated_at)"
                           " FROM reader_sync_runtime"),
            "IDLE0NULL19");

  // Step 26: data-only records are gone, and the catalogue keeps only its projection index.
  EXPECT_EQ(query_text(db, "SELECT group_concat(cloud_publication_id) FROM (SELECT cloud_publication_id FROM"
                           " reader_cloud_publication_cache ORDER BY 1)"),
            "canonY,many1,many2");
  // SQLite stores no SQL text for the indexes it makes itself for primary keys and unique
  // constraints, so this condition leaves just the ones created by a statement.
  EXPECT_EQ(query_text(db, "SELECT group_concat(name) FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL"
                           " AND tbl_name = 'reader_cloud_publication_cache'"),
            "idx_reader_cloud_publication_cache_projection");
  EXPECT_EQ(query_text(db, "SELECT source_file_name_key FROM reader_cloud_publication_cache"
                           " WHERE cloud_publication_id = 'canonY'"),
            "rebind.epub");

  // Step 27: account sequences continue after the largest one used; pending work is revision 1.
  EXPECT_EQ(query_text(db, "SELECT group_concat(account_id || '=' || next_sequence) FROM (SELECT * FROM"
                           " reader_account_sequence ORDER BY account_id)"),
            "acc1=8,acc2=4");
  // Each item is the event id followed by its revision: 'e21' is e2 at revision 1. Only e2 is
  // PENDING; the rejected, acknowledged and local events stay at 0.
  EXPECT_EQ(query_text(db, "SELECT group_concat(event_id || local_revision) FROM (SELECT * FROM reader_sync_outbox"
                           " ORDER BY event_id)"),
            "e10,e21,e30,e40,e50");
  // Shelf s1 gets revision 1 to match its pending event e2. The event for r-id was rejected, so
  // r-id stays at 0.
  EXPECT_EQ(query_text(db, "SELECT group_concat(entity_id || local_revision) FROM (SELECT * FROM"
                           " reader_account_entity_sync_metadata ORDER BY entity_id)"),
            "r-id0,s11");
}

// Step 24 must cope with a file that is numbered 23 but already has its columns, since adding a
// column twice is an error in SQLite. The three columns added by hand stand for that state, one in
// each of three tables.
TEST(db_upgrade_from_23, a_file_that_already_has_the_v24_columns_gets_only_the_number_and_the_sync_reset) {
  test::TempDir dir;
  const auto path = dir / "reader.sqlite3";
  ASSERT_TRUE(migrate_schema_up_to(path, 23));
  {
    auto db = open_db(path);
    exec(db, "ALTER TABLE publication ADD COLUMN source_file_name TEXT;"
             "ALTER TABLE reader_cloud_publication_cache ADD COLUMN reading_history_reset_token TEXT;"
             "ALTER TABLE reader_publication_binding ADD COLUMN file_resolution TEXT NOT NULL DEFAULT 'LOCAL';"
             "INSERT INTO reader_sync_staging VALUES ('acc1', 1, 'SHELF', 's1', 'UPSERT', 1, '{}');"
             "INSERT INTO reader_sync_runtime (account_id, phase, retry_count, updated_at)"
             " VALUES ('acc1', 'PAUSED', 2, 'kept');");
  }
  // Stopping at 24 keeps the later steps from changing the rows that are checked below.
  ASSERT_TRUE(migrate_schema_up_to(path, 24));
  auto db = open_db(path);
  EXPECT_EQ(query_int(db, "PRAGMA user_version"), 24);
  // The hand-made table lacks this column, so its absence shows that the step left the table alone
  // and did not fill in what was missing.
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM pragma_table_info('publication') WHERE name = 'source_file_name_key'"),
            0);
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM reader_sync_staging"), 0);
  // Phase and retry count are reset from PAUSED and 2, but this reset leaves updated_at as it was.
  EXPECT_EQ(query_text(db, "SELECT phase || retry_count || updated_at FROM reader_sync_runtime"), "IDLE0kept");
}

}  // namespace
}  // namespace brelm
