// Cover, title and author edits: accepted cover sources, what a user's change moves and records, the copies in
// statistics and notes, the order of cover-file replacement, the length rule of the user's names.
#include <gtest/gtest.h>

#include "db/migrate_database.hpp"
#include "db/publication_edits.hpp"
#include "db/publication_fixture.hpp"
#include "db_test_support.hpp"

namespace brelm {
namespace {

using test::add_publication;
using test::query_int;
using test::query_text;

// Checks edits to a publication's cover, title and author, the choice of covers to refresh, and
// the return of ownership to the local library. Each test migrates a fresh data root and starts
// from publication p with one statistics row and two notes that repeat its title. The edit
// functions take the state rather than the test's connection, so what a test reads back is what
// they committed. Several tests rename a table away or break a row to make an edit fail midway,
// then check that nothing of it remains. CREATED is the fixed old timestamp that shows whether
// updated_at moved.
constexpr const char* CREATED = "2026-01-01T00:00:00+00:00";

class db_publication_edits : public ::testing::Test {
 protected:
  // Migration comes first because the inserts need its tables. If it fails, the fatal assertion
  // here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(migrate_database(root_.state));
    auto c = db();
    // Only the path is stored; no file exists at library/p/old.jpg until a test writes one.
    add_publication(c, {.id = "p", .title = "Stored", .author = {}, .cover_relative_path = std::string("library/p/old.jpg"),
                        .cover_source = "UNKNOWN", .created_at = CREATED});
    // The starting values differ from what the edits should leave: the review flag is 1 so that
    // clearing it shows, and the statistics cover is 'x' so that a copied path shows. Two notes
    // let a rename prove that it reaches more than one.
    test::exec(c, "UPDATE publication SET cover_review_required = 1;"
                  "INSERT INTO reading_statistic (publication_id, publication_type, format, title, first_read_at, "
                  "last_read_at, cover_relative_path) VALUES ('p', 'ebook', 'EPUB', 'Stored', 't', 't', 'x');"
                  "INSERT INTO reader_note (id, publication_id, publication_type, format, publication_title, "
                  "annotation_kind, target_kind, locator_json, color, created_at, updated_at) VALUES "
                  "('n1', 'p', 'ebook', 'EPUB', 'Stored', 'note', 'text', '{}', 'yellow', 't', 't'),"
                  "('n2', 'p', 'ebook', 'EPUB', 'Stored', 'note', 'text', '{}', 'yellow', 't', 't')");
  }
  // Opens a new connection on each call, separate from the ones the edit functions use.
  LibraryDatabase db() { return test::open_db(root_.state.database_path); }
  std::filesystem::path file(const std::string& relative) { return root_.state.data_root / relative; }
  test::DataRoot root_;
};

TEST_F(db_publication_edits, cover_sources_outside_the_five_are_refused_before_anything_is_written) {
  // These are near misses: the value the fixture itself stores, a lower-case form, the empty text
  // and a trailing space. A source must match exactly and is neither trimmed nor folded in case.
  for (const char* source : {"UNKNOWN", "user_custom", "", "EMBEDDED "}) {
    auto r = update_publication_cover(root_.state, "p", "library/p/new.jpg", source, true);
    ASSERT_FALSE(r) << source;
    EXPECT_EQ(r.error().detail(), INVALID_COVER_SOURCE);
  }
  auto c = db();
  EXPECT_EQ(query_text(c, "SELECT cover_relative_path FROM publication"), "library/p/old.jpg");
}

TEST_F(db_publication_edits, only_a_users_cover_moves_updated_at_and_every_update_clears_the_review_flag) {
  auto c = db();
  ASSERT_TRUE(update_publication_cover(root_.state, "p", "library/p/gen.jpg", "PDF_GENERATED", false));
  // Joining the columns checks all three at once: the unchanged timestamp, the new source and the
  // cleared flag, which SQLite turns into the text "0".
  EXPECT_EQ(query_text(c, "SELECT updated_at || cover_source || cover_review_required FROM publication"),
            std::string(CREATED) + "PDF_GENERATED0");
  EXPECT_EQ(query_text(c, "SELECT cover_relative_path FROM reading_statistic"), "library/p/gen.jpg");
  ASSERT_TRUE(update_publication_cover(root_.state, "p", "library/p/mine.jpg", "USER_CUSTOM", true));
  // The timestamps are compared as text, which orders them by time because they share one ISO
  // layout. The clock of the machine must be past CREATED for this to hold.
  EXPECT_GT(query_text(c, "SELECT updated_at FROM publication"), CREATED);
  EXPECT_EQ(query_text(c, "SELECT cover_relative_path FROM reading_statistic"), "library/p/mine.jpg");
  EXPECT_TRUE(update_publication_cover(root_.state, "missing", "x.jpg", "EMBEDDED", true));  // no row, no error
}

TEST_F(db_publication_edits, the_sync_hook_runs_only_for_the_users_changes_and_inside_their_transaction) {
  // Without the account table the hook fails: an edit that calls it rolls back whole, one that does not succeeds.
  auto c = db();
  test::exec(c, "ALTER TABLE reader_account_cache RENAME TO reader_account_cache_away");
  // The last argument marks a change made by the user. With false the sync hook is not called, so
  // the missing table does no harm and the cover is stored.
  EXPECT_TRUE(update_publication_cover(root_.state, "p", "library/p/gen.jpg", "PDF_GENERATED", false));
  EXPECT_FALSE(update_publication_cover(root_.state, "p", "library/p/mine.jpg", "USER_CUSTOM", true));
  EXPECT_FALSE(rename_publication(root_.state, "p", std::string("Mine"), std::nullopt));
  // The generated cover from the successful update must still be there, with the old timestamp and
  // no user title. COALESCE is needed because joining a NULL would turn the whole text into NULL.
  EXPECT_EQ(query_text(c, "SELECT cover_relative_path || '|' || updated_at || '|' || COALESCE(user_title, '-') "
                          "FROM publication"),
            "library/p/gen.jpg|" + std::string(CREATED) + "|-");
  EXPECT_EQ(query_text(c, "SELECT cover_relative_path || '|' || title FROM reading_statistic"), "library/p/gen.jpg|Stored");
}

TEST_F(db_publication_edits, the_old_cover_file_goes_only_after_the_commit_and_only_when_nothing_names_it) {
  // Both files must really exist, or the check that the old one was removed would pass without any
  // removal.
  test::write_file(file("library/p/old.jpg"), "old");
  test::write_file(file("library/p/new.jpg"), "new");
  ASSERT_TRUE(update_publication_cover(root_.state, "p", "library/p/new.jpg", "USER_CUSTOM", true));
  EXPECT_FALSE(std::filesystem::exists(file("library/p/old.jpg")));
  EXPECT_TRUE(std::filesystem::exists(file("library/p/new.jpg")));

  // Saving the same file again keeps it.
  ASSERT_TRUE(update_publication_cover(root_.state, "p", "library\\p\\new.jpg", "USER_CUSTOM", true));
  EXPECT_TRUE(std::filesystem::exists(file("library/p/new.jpg")));

  // Another publication still shows the old cover (stored with the other separator): the file stays.
  auto c = db();
  // From here on there are two publications, so the later read of the cover path needs its WHERE
  // clause.
  add_publication(c, {.id = "q", .cover_relative_path = std::string("library\\p\\new.jpg")});
  test::write_file(file("library/p/newer.jpg"), "newer");
  ASSERT_TRUE(update_publication_cover(root_.state, "p", "library/p/newer.jpg", "USER_CUSTOM", true));
  EXPECT_TRUE(std::filesystem::exists(file("library/p/new.jpg")));

  // A failed update keeps the publication on its old cover, and the old file with it.
  test::exec(c, "ALTER TABLE reading_statistic RENAME TO reading_statistic_away");
  // The update fails because it cannot write the statistics copy. The table is renamed back
  // afterwards, and newer.jpg must survive both as the stored path and as a file, since removal
  // waits for the commit.
  test::write_file(file("library/p/failed.jpg"), "failed");
  ASSERT_FALSE(update_publication_cover(root_.state, "p", "library/p/failed.jpg", "USER_CUSTOM", true));
  test::exec(c, "ALTER TABLE reading_statistic_away RENAME TO reading_statistic");
  EXPECT_EQ(query_text(c, "SELECT cover_relative_path FROM publication WHERE id = 'p'"), "library/p/newer.jpg");
  EXPECT_TRUE(std::filesystem::exists(file("library/p/newer.jpg")));
}

TEST_F(db_publication_edits, a_cover_path_outside_the_data_root_is_never_removed) {
  // The file lies beside the data root, where '../keep.jpg' leads from inside it. It exists and no
  // other publication names it, so only its location keeps it from being removed as a replaced
  // cover.
  const auto outside = root_.state.data_root.parent_path() / "keep.jpg";
  test::write_file(outside, "mine");
  auto c = db();
  test::exec(c, "UPDATE publication SET cover_relative_path = '../keep.jpg'");
  ASSERT_TRUE(update_publication_cover(root_.state, "p", "library/p/new.jpg", "USER_CUSTOM", true));
  EXPECT_TRUE(std::filesystem::exists(outside));
}

TEST_F(db_publication_edits, a_rename_trims_clears_blanks_and_rewrites_the_copies_in_statistics_and_notes) {
  auto c = db();
  ASSERT_TRUE(rename_publication(root_.state, "p", std::string("  Mine \u3000"), std::string(" Me ")));
  EXPECT_EQ(query_text(c, "SELECT user_title || '|' || user_author FROM publication"), "Mine|Me");
  EXPECT_EQ(query_text(c, "SELECT title || '|' || author FROM reading_statistic"), "Mine|Me");
  // The count of 2 means that both notes were rewritten.
  EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM reader_note WHERE publication_title = 'Mine' AND "
                         "publication_author = 'Me'"),
            2);
  EXPECT_GT(query_text(c, "SELECT updated_at FROM publication"), CREATED);

  // A blank name and an absent one have the same effect: each clears the user's value to NULL, and
  // the title in the copies falls back to the imported "Stored".
  ASSERT_TRUE(rename_publication(root_.state, "p", std::string("  "), std::nullopt));
  EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM publication WHERE user_title IS NULL AND user_author IS NULL"), 1);
  // No imported author and no override: the copies carry the empty text.
  EXPECT_EQ(query_text(c, "SELECT title || '|' || author FROM reading_statistic"), "Stored|");
  EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM reader_note WHERE publication_title = 'Stored' AND "
                         "publication_author = ''"),
            2);
}

TEST_F(db_publication_edits, user_names_may_have_300_characters_and_a_missing_publication_is_refused) {
  std::string chinese;
  // 300 of these characters take 900 bytes, so accepting them shows that the limit counts
  // characters and not bytes.
  for (int i = 0; i < 300; ++i) chinese += "书";
  EXPECT_TRUE(rename_publication(root_.state, "p", std::string(300, 'a'), chinese));
  auto r = rename_publication(root_.state, "p", std::string(301, 'a'), std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail(), TITLE_OR_AUTHOR_TOO_LONG);
  // One more character makes 301, so the author is held to the same limit as the title.
  r = rename_publication(root_.state, "p", std::nullopt, chinese + "书");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail(), TITLE_OR_AUTHOR_TOO_LONG);
  // A rename of an unknown publication is an error, unlike a cover update, which succeeds without
  // touching a row.
  r = rename_publication(root_.state, "missing", std::string("x"), std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail(), PUBLICATION_NOT_FOUND);
  auto c = db();
  // The author from the first rename must still be stored. The refused rename with the long title
  // passed no author, so applying any part of it would have cleared this value.
  EXPECT_EQ(query_text(c, "SELECT user_author FROM publication"), chinese);
}

TEST_F(db_publication_edits, cover_refresh_candidates_leave_out_pdfs_chosen_covers_and_lost_files) {
  auto c = db();
  // The rows from here on each vary one reason to be left out (format PDF, a cover chosen in the
  // cloud or by the user, an unavailable file), followed by two that must stay in. A comic whose
  // cover is its first page remains a candidate because nobody chose that cover.
  add_publication(c, {.id = "pdf", .format = "PDF"});
  add_publication(c, {.id = "cloud", .cover_source = "CLOUD_CUSTOM"});
  add_publication(c, {.id = "user", .cover_source = "USER_CUSTOM"});
  add_publication(c, {.id = "lost", .asset_state = "unavailable"});
  add_publication(c, {.id = "comic", .publication_type = "comic", .format = "DIR", .cover_source = "COMIC_FIRST_PAGE"});
  add_publication(c, {.id = "mobi", .format = "MOBI"});
  auto list = list_cover_refresh_candidates(root_.state);
  ASSERT_TRUE(list);
  std::vector<std::string> ids;
  for (const auto& k : *list) ids.push_back(k.publication_id);
  // Sorting makes the comparison independent of the order in which the candidates are returned.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"comic", "mobi", "p"}));
  for (const auto& k : *list)
    if (k.publication_id == "p") { EXPECT_EQ(k.cover_relative_path, "library/p/old.jpg"); }
}

}  // namespace
}  // namespace brelm

namespace brelm {
namespace {

// After a restore from the cloud trash the publication belongs to no account and is bound to the restored cloud
// copy; when the binding cannot be made, the ownership change is rolled back with it.
TEST_F(db_publication_edits, ownership_reset_to_local_binds_the_cloud_copy_or_changes_nothing) {
  auto c = db();
  // INSERT OR REPLACE lets the same statement restore the starting row for the second half. The
  // text 'before' stands in assigned_at so that any rewrite of the row can be noticed.
  const char* owned_by_account =
      "INSERT OR REPLACE INTO reader_entity_ownership (local_publication_id, owner_kind, account_id, assigned_at) "
      "VALUES ('p', 'ACCOUNT', 'acc', 'before')";
  test::exec(c, owned_by_account);
  ASSERT_TRUE(reset_ownership_to_local(root_.state, "p", "acc", "cloud-1"));
  // A local owner has a NULL account, which COALESCE shows as "none"; without it the joined text
  // would be NULL.
  EXPECT_EQ(query_text(c, "SELECT owner_kind || '/' || COALESCE(account_id, 'none') FROM reader_entity_ownership "
                          "WHERE local_publication_id = 'p'"),
            "LOCAL/none");
  EXPECT_NE(query_text(c, "SELECT assigned_at FROM reader_entity_ownership WHERE local_publication_id = 'p'"),
            "before");
  EXPECT_EQ(query_text(c, "SELECT cloud_publication_id FROM reader_publication_binding WHERE account_id = 'acc' "
                          "AND local_publication_id = 'p'"),
            "cloud-1");

  // The publication's stored file row is gone, so the library no longer knows it as a local publication.
  test::exec(c, owned_by_account);
  // Foreign keys are switched off so that the publication can point to a file row that does not
  // exist. The setting belongs to this connection only.
  test::exec(c, "PRAGMA foreign_keys = OFF; UPDATE publication SET source_asset_id = 'gone' WHERE id = 'p'");
  auto refused = reset_ownership_to_local(root_.state, "p", "acc", "cloud-2");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail(), "LOCAL_PUBLICATION_NOT_FOUND");
  // All three columns must be as inserted. An unchanged 'before' shows that the ownership change
  // did not outlast the failed binding.
  EXPECT_EQ(query_text(c, "SELECT owner_kind || '/' || account_id || '/' || assigned_at FROM reader_entity_ownership "
                          "WHERE local_publication_id = 'p'"),
            "ACCOUNT/acc/before");
  // The refused call must leave no binding to cloud-2 either, so ownership and binding change
  // together or not at all.
  EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM reader_publication_binding WHERE cloud_publication_id = 'cloud-2'"), 0);
}

}  // namespace
}  // namespace brelm
