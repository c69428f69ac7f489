// The online-import identity repair: which remote names are used (a name that yields no file-name key is skipped,
// not fatal), the newest task per publication, cloud titles of the signed-in account first, the collision test, the
// gate by version and marker, and the run from the start-up sequence.
#include <gtest/gtest.h>

#include "db/identity_repair.hpp"
#include "db/migrate_database.hpp"
#include "db/publication_fixture.hpp"
#include "db_test_support.hpp"
#include "platform/crypto.hpp"

namespace brelm {
namespace {

using test::exec;
using test::query_int;
using test::query_text;

// Publications start with the staging name "content.epub", and a task supplies the remote name
// from which the repair may derive name, key and title. The tests compare these fields before and
// after as one text.
class db_identity_repair : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(migrate_database(root_.state));
    auto c = db();
    // The repair does nothing while its marker exists, so the marker is taken out after the
    // migration to let each test run it.
    exec(c, "DELETE FROM reader_migration_marker WHERE marker_key='online-import-identity-v1'");
  }
  LibraryDatabase db() { return test::open_db(root_.state.database_path); }

  // A publication registered under its staging name with one completed task naming `remote`.
  void add_staged(const std::string& id, const std::string& remote_ref_json, const std::string& completed_at = "2026-01-01",
                  const std::string& title = "content") {
    auto c = db();
    // The key contains the id, so several staged publications can share the file name
    // "content.epub" without sharing a key.
    test::add_publication(c, {.id = id, .title = title, .author = std::string(""),
                              .source_file_name = "content.epub", .source_file_name_key = "content-" + id});
    add_task(id + "-t", id, remote_ref_json, completed_at);
  }
  void add_task(const std::string& task_id, const std::string& publication_id, const std::string& remote_ref_json,
                const std::string& completed_at, const std::string& state = "COMPLETED") {
    auto c = db();
    // The content hash is read from the asset row "asset-<id>", so the publication has to be added
    // before its task. The expected and the imported publication are the same id.
    ASSERT_TRUE(c.execute(
        "INSERT INTO online_import_task (id, source_kind, remote_ref_json, expected_publication_id, content_hash,"
        " imported_publication_id, import_committed_at, state, completed_at, created_at, updated_at)"
        " VALUES (?1,'WEBDAV',?2,?3,(SELECT content_hash FROM asset WHERE id='asset-'||?3),?3,'t',?4,?5,'t','t')",
        task_id, remote_ref_json, publication_id, state, completed_at));
  }
  std::string identity(const std::string& id) {
    auto c = db();
    // A missing author shows as "~" and an empty one as nothing, as in
    // "Book.epub|book.epub|Book|".
    return query_text(c, "SELECT source_file_name||'|'||source_file_name_key||'|'||title||'|'||COALESCE(author,'~')"
                         " FROM publication WHERE id='" + id + "'");
  }
  test::DataRoot root_;
};

TEST_F(db_identity_repair, remote_names_are_used_only_when_they_name_a_file) {
  struct Case {
    std::string ref;
    std::string expected;
  };
  // Case i becomes publication "p" plus i, which is why the fourth case expects the key
  // "content-p3". ".epub" has no stem before its dot, so the whole name serves as title. Names
  // with either separator, the staging name itself, a number, broken JSON and a missing "name"
  // leave the row as it was.
  const std::vector<Case> cases = {
      {R"({"name":"Book.epub"})", "Book.epub|book.epub|Book|"},
      {R"({"name":".epub"})", ".epub|.epub|.epub|"},
      {R"({"name":"..."})", "content.epub|content-p2|content|"},  // no file-name key: skipped
      {R"({"name":"dir/Book2.epub"})", "content.epub|content-p3|content|"},
      {R"({"name":"a\\b.epub"})", "content.epub|content-p4|content|"},
      {R"({"name":"content.epub"})", "content.epub|content-p5|content|"},
      {R"({"name":42})", "content.epub|content-p6|content|"},
      {R"(not json)", "content.epub|content-p7|content|"},
      {R"({"path":"x.epub"})", "content.epub|content-p8|content|"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) add_staged("p" + std::to_string(i), cases[i].ref);
  {
    auto c = db();
    // An older version lets the test see the version step: the repair raises 27 to 28 and also
    // writes the marker. The block closes this connection before the repair opens its own.
    exec(c, "PRAGMA user_version=27");
  }
  ASSERT_TRUE(repair_online_import_identity(root_.state));
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(identity("p" + std::to_string(i)), cases[i].expected) << i;
  auto c = db();
  EXPECT_EQ(c.user_version().value(), 28);
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM reader_migration_marker WHERE marker_key='online-import-identity-v1'"),
            1);
}

TEST_F(db_identity_repair, the_newest_task_counts_and_a_taken_key_is_skipped) {
  add_staged("a", R"({"name":"Old.epub"})", "2026-01-01");
  // The newest task decides even when its name is unusable; the repair does not fall back to
  // "Old.epub".
  add_task("a-new", "a", R"({"name":"dir/New.epub"})", "2026-02-01");  // newest, unusable: no repair
  // The title differs from the staging title "content", so it is kept while file name and key are
  // repaired.
  add_staged("b", R"({"name":"Same.epub"})", "2026-03-01", "Kept Title");
  // Tasks are handled newest first, so b (1 March) takes the key "same.epub" before c (15
  // February) asks for it. The keys ignore case, and c stays unrepaired.
  add_staged("c", R"({"name":"same.EPUB"})", "2026-02-15");  // same key as b, processed later
  add_staged("d", R"({"name":"Failed.epub"})");
  // This task is newer but not completed, so the earlier "Failed.epub" is used.
  add_task("d-2", "d", R"({"name":"Failed2.epub"})", "2026-05-01", "FAILED");
  ASSERT_TRUE(repair_online_import_identity(root_.state));
  EXPECT_EQ(identity("a"), "content.epub|content-a|content|");
  EXPECT_EQ(identity("b"), "Same.epub|same.epub|Kept Title|");
  EXPECT_EQ(identity("c"), "content.epub|content-c|content|");
  EXPECT_EQ(identity("d"), "Failed.epub|failed.epub|Failed|");
  // The database stays at 29; only the marker is added.
  auto c = db();
  EXPECT_EQ(c.user_version().value(), 29);
}

TEST_F(db_identity_repair, cloud_names_of_the_signed_in_account_come_first_and_copies_follow) {
  add_staged("p", R"({"name":"Book.epub"})");
  auto c = db();
  test::add_active_account(c, "mine");
  // This account is inactive but sorts before "mine", so picking the first account by id would
  // give the wrong names.
  test::add_active_account(c, "aaa-other", false);
  // Both cloud rows match the file by hash and key and differ in title and author. The user title
  // and the statistic row are there to show what the copied names become.
  exec(c, "INSERT INTO reader_publication_binding (account_id, cloud_publication_id, local_publication_id,"
          " created_at, updated_at) VALUES ('mine','cm','p','t','t'), ('aaa-other','co','p','t','t');"
          "INSERT INTO reader_cloud_publication_cache (account_id, cloud_publication_id, publication_type, format,"
          " title, author, content_hash, source_file_name_key, resource_sync_policy, cloud_file_state, updated_at)"
          " SELECT 'mine','cm','ebook','EPUB','','Cloud Author',content_hash,'book.epub','BOOK_FILE','READY','t'"
          " FROM asset WHERE id='asset-p';"
          "INSERT INTO reader_cloud_publication_cache (account_id, cloud_publication_id, publication_type, format,"
          " title, author, content_hash, source_file_name_key, resource_sync_policy, cloud_file_state, updated_at)"
          " SELECT 'aaa-other','co','ebook','EPUB','Other','Other Author',content_hash,'book.epub','BOOK_FILE',"
          "'READY','t' FROM asset WHERE id='asset-p';"
          "UPDATE publication SET user_title='Mine' WHERE id='p';"
          "INSERT INTO reading_statistic (publication_id, publication_type, format, title, first_read_at,"
          " last_read_at) VALUES ('p','ebook','EPUB','content','t','t')");
  ASSERT_TRUE(repair_online_import_identity(root_.state));
  // The signed-in account's cloud row has an empty title: the file stem is used, with its author.
  EXPECT_EQ(identity("p"), "Book.epub|book.epub|Book|Cloud Author");
  // The statistic takes the user's own title over the repaired "Book", but the author comes from
  // the repair.
  EXPECT_EQ(query_text(c, "SELECT title||'|'||author FROM reading_statistic"), "Mine|Cloud Author");
}

// First the marker alone must hold the repair back, then migrate_database must run it on a
// database that is already migrated and just lacks the marker.
TEST_F(db_identity_repair, the_marker_and_version_keep_it_to_one_run_and_start_up_runs_it) {
  add_staged("p", R"({"name":"Book.epub"})");
  {
    auto c = db();
    exec(c, "INSERT INTO reader_migration_marker VALUES ('online-import-identity-v1','t')");
  }
  ASSERT_TRUE(repair_online_import_identity(root_.state));
  EXPECT_EQ(identity("p"), "content.epub|content-p|content|");
  {
    auto c = db();
    exec(c, "DELETE FROM reader_migration_marker WHERE marker_key='online-import-identity-v1'");
  }
  ASSERT_TRUE(migrate_database(root_.state));
  EXPECT_EQ(identity("p"), "Book.epub|book.epub|Book|");
}

}  // namespace
}  // namespace brelm
