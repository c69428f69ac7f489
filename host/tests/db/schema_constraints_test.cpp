// The constraints of the version-29 schema that other modules rely on: cascades, SET NULL and RESTRICT, partial
// unique indexes, table CHECKs and single-row tables. One table of statements, each run on a migrated file with a
// few base rows.
#include <gtest/gtest.h>

#include "db/migrate_database.hpp"
#include "db_test_support.hpp"

namespace brelm {
namespace {

using test::exec;
using test::open_db;
using test::query_text;

// Parents are inserted before the rows that refer to them, because foreign keys are enforced: one
// case below relies on such a refusal. The ids are spread on purpose. acc1 is active and owns the
// binding of p1, while acc2 is inactive and owns the cover rows, so deleting acc2 can be told
// apart from deleting everything. task1 has a source, and task2 has none but is held by recovery
// r1. An INSERT without a column list needs one value for each column, so adding a column to such
// a table means extending its row here.
constexpr const char* BASE_ROWS = R"sql(
INSERT INTO asset VALUES ('a1', 'h1', 'library/h1/x', 1, 'm', 'ready', 't');
INSERT INTO publication (id, publication_type, format, title, source_asset_id, created_at, updated_at,
  source_file_name_key) VALUES ('p1', 'ebook', 'EPUB', 'T', 'a1', 't', 't', 'k1'),
  ('p2', 'ebook', 'EPUB', 'T', 'a1', 't', 't', NULL), ('p3', 'ebook', 'EPUB', 'T', 'a1', 't', 't', NULL);
INSERT INTO shelf (id, name, created_at, updated_at) VALUES ('s1', 'S', 't', 't');
INSERT INTO publication_shelf (publication_id, shelf_id, created_at) VALUES ('p1', 's1', 't');
INSERT INTO reading_progress VALUES ('p1', 'd', '{}', 0.5, 1, 't');
INSERT INTO comic_volume VALUES ('v1', 'p1', 'V', 0, 'library/v', 3, 't');
INSERT INTO reader_entity_ownership VALUES ('p1', 'LOCAL', NULL, 't');
INSERT INTO reading_statistic (publication_id, publication_type, format, title, first_read_at, last_read_at)
  VALUES ('p1', 'ebook', 'EPUB', 'T', 'f', 'l');
INSERT INTO reader_note (id, publication_id, publication_type, format, publication_title, annotation_kind,
  target_kind, locator_json, color, created_at, updated_at) VALUES
  ('n1', 'p1', 'ebook', 'EPUB', 'T', 'note', 'text', '{}', 'yellow', 'c', 'u');
INSERT INTO reader_account_cache (account_id, is_active, refreshed_at) VALUES ('acc1', 1, 't'), ('acc2', 0, 't');
INSERT INTO reader_publication_binding (account_id, cloud_publication_id, local_publication_id, created_at,
  updated_at) VALUES ('acc1', 'c1', 'p1', 't', 't');
INSERT INTO reader_cover_upload_task (account_id, cloud_publication_id, local_publication_id, cover_relative_path,
  updated_at) VALUES ('acc2', 'c9', 'p2', 'x', 'u');
INSERT INTO reader_cloud_cover_cache_error VALUES ('acc2', 'blob', 'E', 'u');
INSERT INTO reader_transfer_task (task_id, account_id, cloud_publication_id, direction, state, created_at, updated_at)
  VALUES ('t1', 'acc1', 'c1', 'UPLOAD', 'PENDING', 'c', 'u');
INSERT INTO reader_transfer_part VALUES ('t1', 1, 0, 10, 'sha', 'PENDING', 'u');
INSERT INTO online_import_source (id, source_kind, display_name, config_json, created_at, updated_at) VALUES
  ('src1', 'OPDS', 'Feed', '{}', 'c', 'u');
INSERT INTO online_import_task (id, source_id, source_kind, remote_ref_json, expected_publication_id, state,
  created_at, updated_at) VALUES ('task1', 'src1', 'OPDS', '{}', 'px', 'PENDING', 'c', 'u'),
  ('task2', NULL, 'URL', '{}', 'py', 'PENDING', 'c', 'u');
INSERT INTO online_import_recovery (id, task_id, expected_publication_id, expected_content_hash, account_id,
  cloud_publication_id, state, created_at, updated_at) VALUES ('r1', 'task2', 'py', 'h', 'acc1', 'c', 'PENDING', 'c', 'u');
INSERT INTO online_import_credential_cleanup (credential_ref, source_id, created_at, updated_at) VALUES
  ('ref1', 'src1', 'c', 'u');
INSERT INTO online_import_public_config_cache VALUES (1, 'client', NULL, 'f');
INSERT INTO reader_sync_client_state VALUES (1, 'client-1', 1, 1, 'u');
INSERT INTO reader_roaming_preference (owner_key, account_id, updated_at) VALUES ('ACCOUNT:acc1', 'acc1', 'u');
INSERT INTO reader_sync_resolution_recovery VALUES ('acc1', 'ev1', 'rec1', 'c');
)sql";

// One row of the table, in one of two modes: with refused_with set the statement must fail with
// that text, with null it must succeed. The last two members have defaults, so a case that needs
// no follow-up query simply leaves them out.
struct ConstraintCase {
  const char* what;
  // Run as a batch, so it may hold several statements separated by semicolons. The attachment case
  // uses this to insert a binding and then delete its note.
  const char* statement;
  // The fragment must name the constraint, not just show that something failed; otherwise a typo
  // in the statement or a different constraint would satisfy the case.
  const char* refused_with;  // a fragment of SQLite's message, or null when the statement must succeed
  // It should yield a single text value, so a case that looks at several tables joins its counts
  // with || into one string.
  const char* check = nullptr;  // a query that must then answer `expected`
  // Set it together with check; the loop reads it only when check is set.
  const char* expected = nullptr;
};

// The cases do not depend on their order, since each starts from fresh base rows. The joined
// answers read from left to right. After acc2 is deleted, "001" means no upload task, no cover
// error and the one binding of acc1 still there. "2NULLNULL" is two tasks left, with the source
// reference of task1 and of the clean-up set to NULL. "0000NULL11" is four emptied tables, a
// binding that lost its local publication, and one statistic and one note that outlive p1. In the
// hash case, SQLite's printf repeats the character 63 times.
const ConstraintCase CASES[] = {
    {"second active account", "UPDATE reader_account_cache SET is_active = 1 WHERE account_id = 'acc2'",
     "UNIQUE constraint failed: reader_account_cache.is_active"},
    {"second binding of one local publication", "INSERT INTO reader_publication_binding (account_id,"
     " cloud_publication_id, local_publication_id, created_at, updated_at) VALUES ('acc1', 'c2', 'p1', 't', 't')",
     "UNIQUE constraint failed: reader_publication_binding.account_id"},
    {"ACCOUNT event without a sequence", "INSERT INTO reader_sync_outbox (event_id, owner_kind, account_id, device_id,"
     " entity_type, entity_id, operation, status, created_at) VALUES ('e', 'ACCOUNT', 'acc1', 'd', 'shelf', 's',"
     " 'upsert', 'PENDING', 'c')",
     "CHECK constraint failed: (owner_kind = 'LOCAL'"},
    {"LOCAL event pending for push", "INSERT INTO reader_sync_outbox (event_id, owner_kind, entity_type, entity_id,"
     " operation, status, created_at) VALUES ('e', 'LOCAL', 'shelf', 's', 'upsert', 'PENDING', 'c')",
     "CHECK constraint failed: (owner_kind = 'LOCAL'"},
    {"pending upload with a blob", "INSERT INTO reader_annotation_attachment_binding (account_id,"
     " local_annotation_id, attachment_blob_id, pending_upload, updated_at) VALUES ('acc1', 'n1', 5, 1, 'u')",
     "CHECK constraint failed: pending_upload = 0 OR attachment_blob_id IS NULL"},
    {"image hash of 63 characters", "INSERT INTO reader_annotation_attachment_binding (account_id,"
     " local_annotation_id, content_sha256, updated_at) VALUES ('acc1', 'n1', printf('%.63c', 'a'), 'u')",
     "CHECK constraint failed: content_sha256 IS NULL"},
    {"second recovery of one rejected event",
     "INSERT INTO reader_sync_resolution_recovery VALUES ('acc1', 'ev1', 'rec2', 'c')",
     "reader_sync_resolution_recovery.rejected_event_id"},
    {"one recovery event used twice", "INSERT INTO reader_sync_resolution_recovery VALUES ('acc1', 'ev2', 'rec1', 'c')",
     "reader_sync_resolution_recovery.recovery_event_id"},
    {"second sync client row", "INSERT INTO reader_sync_client_state VALUES (2, 'client-2', 1, 1, 'u')",
     "CHECK constraint failed: singleton_id = 1"},
    {"second public configuration", "INSERT INTO online_import_public_config_cache VALUES (2, 'x', NULL, 'f')",
     "CHECK constraint failed: id = 1"},
    {"comic import task", "INSERT INTO online_import_task (id, source_kind, target_kind, remote_ref_json,"
     " expected_publication_id, state, created_at, updated_at) VALUES ('t', 'URL', 'comic', '{}', 'p', 'PENDING',"
     " 'c', 'u')",
     "CHECK constraint failed: target_kind = 'ebook'"},
    {"stored source of kind URL", "INSERT INTO online_import_source (id, source_kind, display_name, config_json,"
     " created_at, updated_at) VALUES ('s', 'URL', 'n', '{}', 'c', 'u')",
     "CHECK constraint failed: source_kind IN"},
    {"task with a recovery deleted", "DELETE FROM online_import_task WHERE id = 'task2'",
     "FOREIGN KEY constraint failed"},
    {"second publication with a file-name key", "UPDATE publication SET source_file_name_key = 'k1' WHERE id = 'p2'",
     "UNIQUE constraint failed: publication.source_file_name_key"},
    {"many publications without a key", "UPDATE publication SET source_file_name_key = NULL WHERE id = 'p3'", nullptr},
    {"second asset with one hash",
     "INSERT INTO asset VALUES ('a2', 'h1', 'library/h1/y', 1, 'm', 'ready', 't')",
     "UNIQUE constraint failed: asset.content_hash"},
    {"activity date of 9 characters", "INSERT INTO reading_activity_day VALUES ('p1', '2024-1-01', 1, 1)",
     "CHECK constraint failed: length(activity_date) = 10"},
    {"undated legacy component", "INSERT INTO reader_activity_local_component (publication_id, device_id,"
     " activity_date, updated_at) VALUES ('p1', 'd', 'LEGACY_UNDATED', 'u')", nullptr},
    {"progression above 1", "UPDATE reading_progress SET progression = 1.5",
     "CHECK constraint failed: progression >= 0"},
    {"second preference document of an account", "INSERT INTO reader_roaming_preference (owner_key, account_id,"
     " updated_at) VALUES ('ACCOUNT:acc1:x', 'acc1', 'u')",
     "UNIQUE constraint failed: reader_roaming_preference.account_id"},
    {"deleting a note removes its attachment bindings",
     "INSERT INTO reader_annotation_attachment_binding (account_id, local_annotation_id, updated_at) VALUES"
     " ('acc1', 'n1', 'u'); DELETE FROM reader_note WHERE id = 'n1'", nullptr,
     "SELECT count(*) FROM reader_annotation_attachment_binding", "0"},
    {"deleting an account removes only its cover rows", "DELETE FROM reader_account_cache WHERE account_id = 'acc2'",
     nullptr, "SELECT (SELECT count(*) FROM reader_cover_upload_task) || (SELECT count(*) FROM"
     " reader_cloud_cover_cache_error) || (SELECT count(*) FROM reader_publication_binding)", "001"},
    {"deleting a transfer removes its parts", "DELETE FROM reader_transfer_task", nullptr,
     "SELECT count(*) FROM reader_transfer_part", "0"},
    {"deleting a source keeps its tasks and clean-ups", "DELETE FROM online_import_source", nullptr,
     "SELECT count(*) || coalesce((SELECT source_id FROM online_import_task WHERE id = 'task1'), 'NULL') ||"
     " coalesce((SELECT source_id FROM online_import_credential_cleanup), 'NULL') FROM online_import_task",
     "2NULLNULL"},
    {"deleting a publication cascades and detaches", "DELETE FROM publication WHERE id = 'p1'", nullptr,
     "SELECT (SELECT count(*) FROM reading_progress) || (SELECT count(*) FROM publication_shelf) ||"
     " (SELECT count(*) FROM comic_volume) || (SELECT count(*) FROM reader_entity_ownership) ||"
     " coalesce((SELECT local_publication_id FROM reader_publication_binding), 'NULL') ||"
     " (SELECT count(*) FROM reading_statistic) || (SELECT count(*) FROM reader_note)", "0000NULL11"},

};

// A new case needs only a new table entry, provided the base rows hold what its statement touches.
// A fatal assertion ends the whole loop, so the cases after it do not run.
TEST(db_schema_constraints, the_schema_refuses_and_cascades_as_its_users_rely_on) {
  for (const ConstraintCase& c : CASES) {
    // All cases share the same assertion lines, so without this label a failure would not show
    // which entry caused it.
    SCOPED_TRACE(c.what);
    // Built inside the loop, so a deletion or update made by one case cannot reach the next. The
    // connection is declared later and is therefore destroyed before the root.
    test::DataRoot root;
    // The tables must exist before the base rows go in, so a failed migration stops the test here.
    ASSERT_TRUE(migrate_database(root.state));
    auto db = open_db(root.state.database_path);
    // The table accepts only singleton_id 1 and the base rows insert that row themselves, so any
    // row the migration left there would collide with it.
    exec(db, "DELETE FROM reader_sync_client_state;");
    exec(db, BASE_ROWS);
    // The result is kept because a refusal is the wanted outcome for many cases and its message is
    // examined below.
    auto ran = db.execute_batch(c.statement);
    if (c.refused_with) {
      // Fatal, because the next line reads the error, which exists only if the statement failed.
      ASSERT_FALSE(ran);
      // A substring match lets a case give just the telling part, such as "CHECK constraint
      // failed: id = 1", and the full message is printed on a mismatch.
      EXPECT_NE(ran.error().detail().find(c.refused_with), std::string::npos) << ran.error().detail();
    } else {
      // The streamed text is evaluated only when the expectation fails, so the error is not read
      // after a success.
      EXPECT_TRUE(ran) << ran.error().detail();
    }
    // Runs on the same connection after the statement, so it sees the effect of cascades and SET
    // NULL actions. A null check means the outcome of the statement is the whole test.
    if (c.check) {
      EXPECT_EQ(query_text(db, c.check), c.expected);
    }
  }
}

}  // namespace
}  // namespace brelm
