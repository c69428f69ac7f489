// Comic positions across re-imports and the one-off locator migration: the volume lookup, the relocation of the
// progress row and every note, and the "locator-v1" run with its flags and marker.
#include <gtest/gtest.h>

#include "db/comic_locator_relocation.hpp"
#include "db/locator_migration.hpp"
#include "db/migrate_database.hpp"
#include "notes_fixture.hpp"

namespace brelm {
namespace {

// Turns a list of page names into a comic package in the same order. The other fields are equal
// for each page, so two entries called "dup" are identical, while "a" and "b" differ by name
// alone.
ComicPackage package(std::vector<std::string> pages) {
  ComicPackage p;
  for (auto& page : pages) p.pages.push_back(ComicPage{"e", page, 1, 1, 1});
  return p;
}

// Gives each test one comic, c1, and helpers that write its volumes and notes with plain SQL, so
// that a stored locator can be any text, even "not json".
class db_comic_positions : public ::testing::Test, protected test::NotesFixture {
 protected:
  void SetUp() override { add_publication("c1", "comic", "DIR"); }
  // Replaces the whole volume table. The position in the list becomes volume_index and the number
  // its page count, so {10, 5} gives v0 with pages 0 to 9 and v1 with pages 10 to 14 of the comic.
  void volumes(std::vector<int> counts) {
    auto connection = db();
    test::exec(connection, "DELETE FROM comic_volume");
    for (std::size_t i = 0; i < counts.size(); ++i) {
      auto r = connection.execute(
          "INSERT INTO comic_volume (id, publication_id, title, volume_index, relative_path, page_count, created_at) "
          "VALUES (?1, 'c1', 'v', ?2, 'x', ?3, 'a')",
          "v" + std::to_string(i), static_cast<std::int64_t>(i), counts[i]);
      // A failed assertion here leaves this helper but not the test that called it, whose later
      // lines still run.
      ASSERT_TRUE(r) << r.error().detail();
    }
  }
  void note(const std::string& id, const std::string& locator, int deleted = 0) {
    auto connection = db();
    auto r = connection.execute(
        "INSERT INTO reader_note (id, publication_id, publication_type, format, publication_title, annotation_kind, "
        "target_kind, locator_json, color, created_at, updated_at, is_deleted) VALUES (?1, 'c1', 'comic', 'DIR', "
        "'T', 'note', 'page', ?2, 'blue', 'a', 'a', ?3)",
        id, locator, deleted);
    ASSERT_TRUE(r) << r.error().detail();
  }
  std::string locator_of(const std::string& id) { return note_column(id, "locator_json"); }
  std::int64_t flag(const std::string& type, const std::string& id) {
    auto connection = db();
    return test::query_int(connection, "SELECT relocation_required FROM reader_entity_sync_metadata WHERE "
                                       "entity_type = '" + type + "' AND entity_id = '" + id + "'");
  }
};

TEST_F(db_comic_positions, pages_are_found_in_their_volumes) {
  volumes({10, 5});
  auto connection = db();
  struct Case {
    std::uint64_t page;
    std::optional<VolumePosition> expected;
  };
  // With 10 and 5 pages the valid indexes are 0 to 14. Index 10 is the first page of volume 1,
  // index 14 is its page 14 - 10 = 4, and 15, one past the end, has no volume. The largest 64-bit
  // value must come out empty too instead of wrapping round.
  const Case cases[] = {{0, VolumePosition{0, 0}}, {9, VolumePosition{0, 9}}, {10, VolumePosition{1, 0}},
                        {14, VolumePosition{1, 4}}, {15, std::nullopt}, {UINT64_MAX, std::nullopt}};
  for (const auto& c : cases) {
    auto r = comic_volume_page_counts(connection, "c1", c.page);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.expected) << c.page;
  }
  // A comic without volume rows is no error: the call succeeds, hence the dereference, and the
  // position inside is empty.
  EXPECT_FALSE(*comic_volume_page_counts(connection, "nope", 0));
}

TEST_F(db_comic_positions, positions_follow_unique_pages_and_the_rest_is_flagged) {
  // Old: volume 0 [a b], volume 1 [c d dup dup]; new: volume 0 [d c], volume 1 [b dup dup].
  const std::vector<ComicPackage> old_layout{package({"a", "b"}), package({"c", "d", "dup", "dup"})};
  const std::vector<ComicPackage> new_layout{package({"d", "c"}), package({"b", "dup", "dup"})};
  // These counts mirror new_layout, and their sum is the pageCount of 5 expected below.
  volumes({2, 3});
  // Read as one run of pages, the old layout is a b c d dup dup, so index 3 is page d. In the new
  // run, d c b dup dup, d stands at 0, which is volume 0, page 0.
  note("moved", R"({"pageIndex":3,"volumeIndex":1,"pageIndexInVolume":1,"offsetY":0.5,"extra":"kept"})");
  // Deleted notes move too: index 1 was b, which is now at index 2, the first page of volume 1.
  note("deleted", R"({"pageIndex":1})", 1);
  note("gone", R"({"pageIndex":0})");  // page a no longer exists
  note("twice", R"({"pageIndex":4})");
  // Written as 3.0 the index does not count as an integer, so it is not followed, although page d
  // has a unique new place.
  note("fraction", R"({"pageIndex":3.0})");
  note("negative", R"({"pageIndex":-1})");
  note("text", "not json");
  auto connection = db();
  test::exec(connection, "INSERT INTO reading_progress (publication_id, device_id, locator_json, progression, "
                         "updated_at) VALUES ('c1', 'd', '{\"pageIndex\":2}', 0.5, 'a')");

  auto done = with_write_transaction(connection, [&](WriteTransaction& tx) {
    return relocate_comic_locators(tx, "c1", old_layout, new_layout, recording_hooks());
  });
  ASSERT_TRUE(done) << done.error().detail();
  // Keys already present keep their place and get new values, missing ones are appended, and
  // others such as "extra" survive. The offset within the page goes back from 0.5 to 0.
  EXPECT_EQ(locator_of("moved"),
            R"({"pageIndex":0,"volumeIndex":0,"pageIndexInVolume":0,"offsetY":0,"extra":"kept","pageCount":5,)"
            R"("relocationRequired":false})");
  EXPECT_EQ(locator_of("deleted"),
            R"({"pageIndex":2,"pageCount":5,"offsetY":0,"volumeIndex":1,"pageIndexInVolume":0,)"
            R"("relocationRequired":false})");
  EXPECT_EQ(locator_of("gone"), R"({"pageIndex":0,"relocationRequired":true})");
  EXPECT_EQ(locator_of("twice"), R"({"pageIndex":4,"relocationRequired":true})");
  // The writer prints 3.0 as 3; the flag keeps it from being read as a position again.
  EXPECT_EQ(locator_of("fraction"), R"({"pageIndex":3,"relocationRequired":true})");
  EXPECT_EQ(locator_of("negative"), R"({"pageIndex":-1,"relocationRequired":true})");
  // This text is not a JSON object that could take the flag, so it is replaced by an object that
  // holds nothing else.
  EXPECT_EQ(locator_of("text"), R"({"relocationRequired":true})");
  EXPECT_EQ(test::query_text(connection, "SELECT locator_json FROM reading_progress"),
            R"({"pageIndex":1,"pageCount":5,"offsetY":0,"volumeIndex":0,"pageIndexInVolume":1,)"
            R"("relocationRequired":false})");
  EXPECT_EQ(flag("reading_progress", "c1"), 0);
  EXPECT_EQ(flag("annotation", "moved"), 0);
  EXPECT_EQ(flag("annotation", "text"), 1);
  // One call for the progress row and one for each of the seven notes, the flagged ones and the
  // deleted one included.
  EXPECT_EQ(calls().size(), 8u);
  EXPECT_EQ(calls().front(), "publication reading_progress c1 upsert");
}

TEST_F(db_comic_positions, without_the_old_layout_every_position_is_flagged) {
  volumes({2});
  note("n1", R"({"pageIndex":1})");
  auto connection = db();
  auto done = with_write_transaction(connection, [&](WriteTransaction& tx) {
    // Index 1 is in range in the new layout, but without the old one nothing says which page it
    // meant, so it is flagged rather than kept as a position.
    return relocate_comic_locators(tx, "c1", std::nullopt, {package({"a", "b"})}, recording_hooks());
  });
  ASSERT_TRUE(done);
  EXPECT_EQ(locator_of("n1"), R"({"pageIndex":1,"relocationRequired":true})");
}

class db_locator_migration : public db_comic_positions {
 protected:
  void SetUp() override {
    // GoogleTest calls just the most derived SetUp, so the base version, which adds c1, has to be
    // called here.
    db_comic_positions::SetUp();
    add_publication("e1", "ebook", "EPUB");
    add_publication("e2", "ebook", "EPUB");
    auto connection = db();
    // Start-up already ran the migration on the empty library: take its marker away to run it on a fixture.
    test::exec(connection, "DELETE FROM reader_migration_marker WHERE marker_key = 'locator-v1'");
  }
  std::int64_t marker_count() {
    auto connection = db();
    return test::query_int(connection, "SELECT COUNT(*) FROM reader_migration_marker WHERE marker_key = 'locator-v1'");
  }
};

TEST_F(db_locator_migration, start_up_writes_the_marker_even_for_an_empty_library) {
  // Uses a data root of its own, because the fixture's SetUp has removed the marker from the other
  // one.
  test::DataRoot root;
  ASSERT_TRUE(migrate_database(root.state));
  auto connection = test::open_db(root.state.database_path);
  EXPECT_EQ(test::query_int(connection, "SELECT COUNT(*) FROM reader_migration_marker WHERE marker_key = "
                                        "'locator-v1'"),
            1);
}

TEST_F(db_locator_migration, positions_are_normalised_once_and_flagged) {
  volumes({10, 5});
  auto connection = db();
  test::exec(connection,
             "INSERT INTO reading_progress (publication_id, device_id, locator_json, progression, updated_at) VALUES "
             "('e1', 'd', '{\"href\":\"a.xhtml\",\"cfi\":\"epubcfi(/6/2)\"}', 0.25, 'a'), "
             "('e2', 'd', 'not json', 0, 'a')");
  note("page", R"({"pageIndex":12})");
  note("beyond", R"({"pageIndex":20})");
  note("half", R"({"pageIndex":2.5})");
  note("broken", "not json", 1);
  // A metadata row from before the run, with version 7 and the flag set. The run has to clear the
  // flag, since page 12 can be placed, and to leave the version as it is.
  test::exec(connection, "INSERT INTO reader_entity_sync_metadata (entity_type, entity_id, entity_version, "
                         "relocation_required, updated_at) VALUES ('annotation', 'page', 7, 1, 'old')");

  ASSERT_TRUE(normalize_stored_locators(state()));
  EXPECT_EQ(marker_count(), 1);
  // The locator itself holds no progression; 0.25 comes from the column of that name. The J
  // delimiter is needed because the cfi ends in a bracket and a quote, which would close a plain
  // raw string.
  EXPECT_EQ(test::query_text(connection, "SELECT locator_json FROM reading_progress WHERE publication_id = 'e1'"),
            R"J({"cfi":"epubcfi(/6/2)","engineRevision":"epubjs@0.3.93","href":"a.xhtml","kind":"epub",)J"
            R"("locatorRevision":1,"progression":0.25})");
  // Unreadable text stays as it was and is flagged in the metadata alone, unlike in the
  // relocation, which replaces it.
  EXPECT_EQ(test::query_text(connection, "SELECT locator_json FROM reading_progress WHERE publication_id = 'e2'"),
            "not json");
  EXPECT_EQ(flag("reading_progress", "e1"), 0);
  EXPECT_EQ(flag("reading_progress", "e2"), 1);
  // Volume 0 holds 10 pages, so index 12 is page 12 - 10 = 2 of volume 1.
  EXPECT_EQ(locator_of("page"), R"({"engineRevision":"comic@1","kind":"comic-page","locatorRevision":1,)"
                                R"("pageIndex":12,"pageIndexInVolume":2,"volumeIndex":1})");
  EXPECT_EQ(flag("annotation", "page"), 0);
  EXPECT_EQ(test::query_int(connection, "SELECT entity_version FROM reader_entity_sync_metadata WHERE "
                                        "entity_id = 'page'"),
            7);
  // Beyond the volumes: normalised without a volume position (the locator's own, or its defaults).
  EXPECT_EQ(locator_of("beyond"), R"({"engineRevision":"comic@1","kind":"comic-page","locatorRevision":1,)"
                                  R"("pageIndex":20,"pageIndexInVolume":20,"volumeIndex":0})");
  EXPECT_EQ(flag("annotation", "half"), 1);
  EXPECT_EQ(locator_of("broken"), "not json");
  EXPECT_EQ(flag("annotation", "broken"), 1);
  EXPECT_TRUE(calls().empty());

  // A second run changes nothing, even for positions stored since.
  test::exec(connection, "UPDATE reading_progress SET locator_json = 'raw' WHERE publication_id = 'e1'");
  ASSERT_TRUE(normalize_stored_locators(state()));
  EXPECT_EQ(test::query_text(connection, "SELECT locator_json FROM reading_progress WHERE publication_id = 'e1'"),
            "raw");
  EXPECT_EQ(marker_count(), 1);
}

TEST_F(db_locator_migration, a_failed_run_leaves_no_trace) {
  note("n1", R"({"pageIndex":1})");
  auto connection = db();
  // The trigger makes the insert of the marker fail, and with it the whole run. Neither a
  // rewritten locator nor a metadata row may remain, so that the next run starts from the original
  // data.
  test::exec(connection, "CREATE TRIGGER fail_marker BEFORE INSERT ON reader_migration_marker "
                         "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  EXPECT_FALSE(normalize_stored_locators(state()));
  EXPECT_EQ(locator_of("n1"), R"({"pageIndex":1})");
  EXPECT_EQ(test::query_int(connection, "SELECT COUNT(*) FROM reader_entity_sync_metadata"), 0);
  test::exec(connection, "DROP TRIGGER fail_marker");
  ASSERT_TRUE(normalize_stored_locators(state()));
  EXPECT_EQ(marker_count(), 1);
}

}  // namespace
}  // namespace brelm
