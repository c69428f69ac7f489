// The import insert: the derived columns, comic volumes and ownership, asset reuse, and a rollback that leaves
// nothing behind (a taken file-name key, a failing sync hook inside the transaction).
#include <gtest/gtest.h>

#include "db/import_writes.hpp"
#include "db/migrate_database.hpp"
#include "db/publication_fixture.hpp"
#include "db_test_support.hpp"

namespace brelm {
namespace {

using test::query_int;
using test::query_text;

// Puts records through insert_imported_publication and reads the resulting tables back with plain
// SQL. A test starts from new_book, whose columns follow from the id, changes the fields it is
// about and inserts the record into a freshly migrated data root. Many queries have no WHERE
// clause or count a whole table, so their answers hold only for the rows that the test itself put
// in; one more import in a test changes them.
class db_import_writes : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs against a database
  // without its tables.
  void SetUp() override { ASSERT_TRUE(migrate_database(root_.state)); }
  LibraryDatabase db() { return test::open_db(root_.state.database_path); }
  test::DataRoot root_;
};

TEST_F(db_import_writes, an_insert_stores_the_record_and_returns_its_library_record) {
  auto record = test::new_book("b1");
  record.content_fingerprint = "fp";
  record.fingerprint_version = 3;
  record.page_count = 42;
  auto summary = insert_imported_publication(root_.state, record);
  ASSERT_TRUE(summary) << summary.error().detail();
  EXPECT_EQ(summary->id, "b1");
  EXPECT_EQ(summary->title, "Title b1");
  EXPECT_EQ(summary->source_path, root_.state.data_root / record.managed_relative_path);
  EXPECT_EQ(summary->cover_path, root_.state.data_root / *record.cover_relative_path);
  EXPECT_EQ(summary->page_count, 42u);
  auto c = db();
  // The ANDed comparisons give 1 only when each holds; a NULL in a compared column cannot give 1
  // either. Both timestamps must equal the record's own time, not the clock.
  EXPECT_EQ(query_text(c, "SELECT created_at = updated_at AND created_at = '2026-03-01T10:00:00+00:00' "
                          "AND source_asset_id = 'asset-b1' AND source_file_name_key = 'b1.epub' "
                          "AND content_fingerprint = 'fp' AND fingerprint_version = 3 AND user_title IS NULL "
                          "AND last_opened_at IS NULL AND reset_reading_history = 0 FROM publication"),
            "1");
  // A local owner has no account, and in SQL joining a NULL makes the whole text NULL, so COALESCE
  // turns it into the "-" between LOCAL and the time.
  EXPECT_EQ(query_text(c, "SELECT owner_kind || COALESCE(account_id, '-') || assigned_at FROM reader_entity_ownership"),
            "LOCAL-2026-03-01T10:00:00+00:00");
}

TEST_F(db_import_writes, the_review_flag_and_fingerprint_version_follow_the_record) {
  struct Case {
    std::string source;
    bool cover;
    bool fingerprint;
    std::string expected;  // cover_review_required | fingerprint_version
  };
  // The flag needs both an UNKNOWN source and a cover: the first case gives 1, the second has no
  // cover and gives 0, and the last two have a cover of known source and give 0.
  const std::vector<Case> cases = {{"UNKNOWN", true, false, "1|-"},  {"UNKNOWN", false, true, "0|7"},
                                   {"EMBEDDED", true, true, "0|7"}, {"COMIC_FIRST_PAGE", true, false, "0|-"}};
  auto c = db();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto record = test::new_book("r" + std::to_string(i));
    record.cover_source = cases[i].source;
    if (!cases[i].cover) record.cover_relative_path.reset();
    if (cases[i].fingerprint) record.content_fingerprint = "fp";
    // Set even where there is no fingerprint: a version without one must be stored as NULL, so
    // case 0 reads "1|-" while case 1 reads "0|7fp".
    record.fingerprint_version = 7;
    ASSERT_TRUE(insert_imported_publication(root_.state, record));
    EXPECT_EQ(query_text(c, "SELECT cover_review_required || '|' || COALESCE(fingerprint_version, '-') || "
                            "COALESCE(content_fingerprint, '') FROM publication WHERE id = '" + record.id + "'"),
              cases[i].expected + (cases[i].fingerprint ? "fp" : ""))
        << i;
  }
}

TEST_F(db_import_writes, a_comic_stores_its_volumes_in_order_and_an_identical_file_reuses_the_asset) {
  auto comic = test::new_book("c1");
  comic.publication_type = "comic";
  comic.format = "DIR";
  // Listed with index 1 before index 0, so that the rowid order read below shows the rows were
  // written in the order given, not sorted by index.
  comic.comic_volumes = {{"v-b", "Two", 1, "volumes/b.cbz", 20}, {"v-a", "One", 0, "volumes/a.cbz", 10}};
  ASSERT_TRUE(insert_imported_publication(root_.state, comic));
  auto c = db();
  EXPECT_EQ(query_text(c, "SELECT group_concat(id || ':' || volume_index || ':' || page_count || ':' || created_at, ',') "
                          "FROM (SELECT * FROM comic_volume ORDER BY rowid)"),
            "v-b:1:20:2026-03-01T10:00:00+00:00,v-a:0:10:2026-03-01T10:00:00+00:00");

  auto twin = test::new_book("c2");
  // The same hash under another id: without reuse there would be a second asset row, and c2 would
  // not point at asset-c1.
  twin.content_hash = comic.content_hash;
  ASSERT_TRUE(insert_imported_publication(root_.state, twin));
  EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM asset"), 1);
  EXPECT_EQ(query_text(c, "SELECT source_asset_id FROM publication WHERE id = 'c2'"), "asset-c1");
}

TEST_F(db_import_writes, a_taken_file_name_key_rolls_back_everything_the_asset_included) {
  ASSERT_TRUE(insert_imported_publication(root_.state, test::new_book("first")));
  auto clash = test::new_book("second");
  // This is the key new_book gave the first record. The counts of 1 below are that record's own
  // rows.
  clash.source_file_name_key = "first.epub";
  auto r = insert_imported_publication(root_.state, clash);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), LibraryError::Kind::Database);
  auto c = db();
  EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM asset"), 1);
  EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM publication"), 1);
  EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM reader_entity_ownership"), 1);
}

TEST_F(db_import_writes, the_sync_hook_runs_inside_the_transaction_so_its_failure_leaves_nothing) {
  // The hook reads the active account; without the table it fails after every row of the import is written.
  auto c = db();
  test::exec(c, "ALTER TABLE reader_account_cache RENAME TO reader_account_cache_away");
  auto comic = test::new_book("c");
  comic.comic_volumes = {{"v", "One", 0, "volumes/a.cbz", 10}};
  auto r = insert_imported_publication(root_.state, comic);
  ASSERT_FALSE(r);
  // The table's name in the error shows that the hook's read failed, not one of the inserts before
  // it.
  EXPECT_NE(r.error().detail().find("reader_account_cache"), std::string::npos) << r.error().detail();
  // The one volume matters here: without a rollback, comic_volume would hold a row as well.
  for (const char* table : {"asset", "publication", "comic_volume", "reader_entity_ownership"})
    EXPECT_EQ(query_int(c, std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
}

}  // namespace
}  // namespace brelm
