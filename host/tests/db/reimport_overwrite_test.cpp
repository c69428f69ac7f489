// The re-import overwrite: kept and replaced columns, the user's title in statistics and notes, keep and discard of
// the reading data, the old asset removed only when unused, comic positions following their pages when the content
// hash changes, and a rollback that leaves no asset behind.
#include <gtest/gtest.h>

#include "db/migrate_database.hpp"
#include "db/publication_fixture.hpp"
#include "db/reimport_overwrite.hpp"
#include "db_test_support.hpp"
#include "formats/comic_manifest.hpp"
#include "platform/crypto.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

using test::exec;
using test::query_int;
using test::query_text;

// Each test gets its own data root, migrated in SetUp before the body runs; a failed assertion
// there skips the body. The overwrite under test receives only root_.state, not a connection, so
// rows prepared through db() reach it through the shared database file.
class db_reimport_overwrite : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(migrate_database(root_.state)); }
  LibraryDatabase db() { return test::open_db(root_.state.database_path); }

  // A comic publication "c" stored with the given pages, and the matching import record.
  NewPublication comic_record(const std::string& tag, const std::vector<std::string>& pages) {
    ComicManifest manifest;
    manifest.title = "Comic";
    // The tag goes into the package hash and each page is hashed from its label alone. Page "B"
    // therefore has the same hash in two records with different tags, and that lets a test expect
    // a position to follow the page.
    ComicPackage package{"Vol", sha256_hex("pkg" + tag), 10, {}};
    for (std::size_t i = 0; i < pages.size(); ++i)
      package.pages.push_back({std::to_string(i) + ".png", sha256_hex(pages[i]), 5, 1, 1});
    manifest.packages.push_back(package);
    const std::string bytes = comic_manifest_bytes(manifest);
    NewPublication p = test::new_book("c");
    p.asset_id = "asset-" + tag;
    p.publication_type = "comic";
    p.format = "DIR";
    // The hash is taken over the very bytes written below, and the path is built from the hash.
    // Manifests of different content thus lie side by side, and the old one is still there when a
    // new record overwrites it.
    p.content_hash = sha256_hex(bytes);
    p.managed_relative_path = "library/" + p.content_hash + "/manifest.json";
    test::write_file(root_.state.data_root / p.managed_relative_path, bytes);
    // The page count must match the manifest's package. The volume file itself is not written
    // here, only its path is recorded.
    p.comic_volumes = {{"vol-" + tag, "Vol", 0, "library/" + p.content_hash + "/volumes/x.cbz",
                        static_cast<std::int64_t>(pages.size())}};
    return p;
  }

  void add_comic(const NewPublication& p) {
    auto c = db();
    test::add_publication(c, {.id = "c", .publication_type = "comic", .format = "DIR",
                              .source_file_name = p.source_file_name, .source_file_name_key = p.source_file_name_key,
                              .managed_relative_path = p.managed_relative_path});
    // The stored hash must equal the record's, or importing the same record again would look like
    // changed content. There is no WHERE clause, which works because the comic is the only
    // publication when this runs.
    exec(c, "UPDATE asset SET content_hash='" + p.content_hash + "'");
    // Index 1 is the second page, so with pages {"A", "B"} the reader stands on "B".
    exec(c, "INSERT INTO reading_progress (publication_id, device_id, locator_json, progression, revision,"
            " updated_at) VALUES ('c','dev','{\"pageIndex\":1}',0.5,1,'2026-01-01T00:00:00+00:00')");
  }

  test::DataRoot root_;
};

TEST_F(db_reimport_overwrite, keeping_the_reading_data_keeps_identity_and_shows_the_users_title) {
  auto c = db();
  test::PublicationRow row{.id = "b1", .source_file_name = "b1.epub", .source_file_name_key = "b1.epub"};
  row.user_title = "My Title";
  test::add_publication(c, row);
  test::add_progress(c, "b1", 0.4, "2026-01-05T00:00:00+00:00");
  // Both rows start with the title 'old' so that a refresh shows. The note is marked deleted and
  // has updated_at 'u', which lets the test see that deleted notes are refreshed too and that
  // their time is left alone.
  exec(c, "INSERT INTO reading_statistic (publication_id, publication_type, format, title, first_read_at,"
          " last_read_at) VALUES ('b1','ebook','EPUB','old','t','t');"
          "INSERT INTO reader_note (id, publication_id, publication_type, format, publication_title, annotation_kind,"
          " target_kind, locator_json, color, created_at, updated_at, is_deleted) VALUES"
          " ('n1','b1','ebook','EPUB','old','note','text','{}','yellow','t','u',1)");
  // The record has the id of the stored row but a new asset id and content hash, so it replaces
  // that publication instead of adding one.
  auto record = test::new_book("b1");
  record.asset_id = "asset-new";
  record.content_hash = sha256_hex("new content");
  record.title = "File Title";
  record.author = "New Author";

  auto summary = update_reimported_publication(root_.state, record, true);
  ASSERT_TRUE(summary) << summary.error().detail();
  EXPECT_EQ(summary->title, "My Title");
  // The title column takes the file's title while user_title stays beside it. created_at is kept
  // and updated_at moves on, so the comparison yields 1; the last 0 says that no reset was marked.
  EXPECT_EQ(query_text(c, "SELECT title||'|'||user_title||'|'||created_at||'|'||(updated_at>created_at)||'|'||"
                          "source_asset_id||'|'||reset_reading_history FROM publication"),
            "File Title|My Title|2026-01-01T00:00:00+00:00|1|asset-new|0");
  // group_concat lists every asset row, so a leftover old asset would show up next to the new one.
  EXPECT_EQ(query_text(c, "SELECT group_concat(id) FROM asset"), "asset-new");
  EXPECT_EQ(query_text(c, "SELECT title||'|'||author FROM reading_statistic"), "My Title|New Author");
  EXPECT_EQ(query_text(c, "SELECT publication_title||'|'||publication_author||'|'||updated_at FROM reader_note"),
            "My Title|New Author|u");
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM reading_progress"), 1);
}

TEST_F(db_reimport_overwrite, discarding_purges_the_reading_data_and_marks_the_reset) {
  auto record = comic_record("a", {"A", "B"});
  add_comic(record);
  auto c = db();
  exec(c, "INSERT INTO reading_activity_day (publication_id, activity_date) VALUES ('c','2026-01-01')");
  auto changed = comic_record("b", {"Z", "A", "B"});
  // The last argument chooses what happens to the reading data: false discards it, true keeps it.
  auto summary = update_reimported_publication(root_.state, changed, false);
  ASSERT_TRUE(summary) << summary.error().detail();
  EXPECT_EQ(query_int(c, "SELECT reset_reading_history FROM publication"), 1);
  // Counts cannot be negative, so a sum of 0 proves that both tables are empty.
  EXPECT_EQ(query_int(c, "SELECT (SELECT count(*) FROM reading_progress)+(SELECT count(*) FROM reading_activity_day)"),
            0);
  // The volumes are replaced as a set: "vol-a" must not remain beside "vol-b".
  EXPECT_EQ(query_text(c, "SELECT group_concat(id) FROM comic_volume"), "vol-b");
}

TEST_F(db_reimport_overwrite, comic_positions_follow_their_pages_only_when_the_hash_changes) {
  auto record = comic_record("a", {"A", "B"});
  add_comic(record);
  auto c = db();
  // Same content: the position stays byte for byte and the asset row is kept.
  auto same = record;
  ASSERT_TRUE(update_reimported_publication(root_.state, same, true));
  // The whole text is compared, not one extracted member, so even a harmless rewrite of the JSON
  // would fail here.
  EXPECT_EQ(query_text(c, "SELECT locator_json FROM reading_progress"), "{\"pageIndex\":1}");
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM asset"), 1);

  // A page inserted in front: page B moves from index 1 to 2.
  auto changed = comic_record("b", {"Z", "A", "B"});
  auto summary = update_reimported_publication(root_.state, changed, true);
  ASSERT_TRUE(summary) << summary.error().detail();
  // Joining a NULL with || gives NULL, so this also proves that both members are present in the
  // rewritten locator.
  EXPECT_EQ(query_text(c, "SELECT json_extract(locator_json,'$.pageIndex')||'|'||"
                          "json_extract(locator_json,'$.relocationRequired') FROM reading_progress"),
            "2|0");
  EXPECT_EQ(query_int(c, "SELECT reset_reading_history FROM publication"), 0);

  // The old manifest gone: the overwrite still succeeds and the position is flagged.
  std::filesystem::remove(root_.state.data_root / changed.managed_relative_path);
  auto again = comic_record("c", {"Y", "Z", "A", "B"});
  ASSERT_TRUE(update_reimported_publication(root_.state, again, true));
  EXPECT_EQ(query_text(c, "SELECT json_extract(locator_json,'$.relocationRequired') FROM reading_progress"), "1");
}

TEST_F(db_reimport_overwrite, a_failure_leaves_nothing_behind) {
  auto c = db();
  test::add_publication(c, {.id = "b1", .source_file_name = "b1.epub", .source_file_name_key = "b1.epub"});
  test::add_publication(c, {.id = "b2", .source_file_name = "b2.epub", .source_file_name_key = "b2.epub"});
  const auto before = test::content_dump(c);

  // The record names b1 but carries the file name key that b2 already holds, so it collides with
  // another publication.
  auto taken_key = test::new_book("b1");
  taken_key.asset_id = "asset-x";
  taken_key.content_hash = sha256_hex("x");
  taken_key.source_file_name_key = "b2.epub";
  auto unknown = test::new_book("missing");
  // comic_record first writes a valid manifest and always uses the id "c". The id and key are then
  // pointed at the stored b1, and the file is replaced by text that does not parse.
  auto broken_comic = comic_record("a", {"A"});
  broken_comic.id = "b1";
  broken_comic.source_file_name_key = "b1.epub";
  test::write_file(root_.state.data_root / broken_comic.managed_relative_path, "not a manifest");
  // Pointers let the loop recognise the broken comic, whose error code is left open; the other two
  // must report a database error.
  for (const NewPublication* record : {&taken_key, &unknown, &broken_comic}) {
    auto result = update_reimported_publication(root_.state, *record, true);
    ASSERT_FALSE(result) << record->id;
    if (record != &broken_comic) {
      EXPECT_EQ(error_code(result.error()), "LOCAL_DATABASE_ERROR") << record->id;
    }
    // The dump is compared after each attempt, so a change made by one failure cannot be hidden by
    // a later one.
    EXPECT_EQ(test::content_dump(c), before) << record->id;
  }
}

}  // namespace
}  // namespace brelm
