// Shelves: validation texts, sort order per type, the no-account metadata row, listing order, and the rule that only
// a live shelf changes (and only a change is recorded), with the event order of a deletion.
#include <gtest/gtest.h>

#include "db/shelves.hpp"
#include "platform/clock.hpp"
#include "reading_data_fixture.hpp"

namespace brelm {
namespace {

using test::query_int;
using test::query_text;

// Tests create shelves through make(), change them through the library calls, and read back
// columns that Shelf may not carry through shelf_int(). Whether creation records an event depends
// on the account table: with no account calls() stays empty after make(), so later checks can
// compare it with just the events of the change under test.
class db_shelves : public ::testing::Test, protected test::ReadingDataFixture {
 protected:
  Shelf make(const std::string& name, const std::string& type = "ebook") {
    auto shelf = insert_shelf(database_path(), name, type, "books", "#5F8F7F", recording_hooks());
    // EXPECT is used because gtest's ASSERT macros return without a value and cannot stand in a
    // function that returns a Shelf. After a failure the caller goes on with an empty Shelf.
    EXPECT_TRUE(shelf) << shelf.error().detail();
    return shelf ? *shelf : Shelf{};
  }
  std::int64_t shelf_int(const std::string& column, const std::string& id) {
    auto connection = db();
    // A column name cannot be a bound SQL parameter, so it is joined into the text; callers pass
    // fixed names.
    return query_int(connection, "SELECT " + column + " FROM shelf WHERE id = '" + id + "'");
  }
};

TEST_F(db_shelves, validation_takes_only_the_exact_texts_in_order) {
  // One row holds the four inputs and the single text expected for them, so the order of the
  // checks shows in rows with several wrong values.
  struct Case {
    const char* name;
    const char* type;
    const char* icon;
    const char* color;
    const char* expected;
  };
  // The second row has every field wrong and still reports the name. Icon and color share one
  // text, and matching is exact: "#5f8f7f" is refused although it is the same color as the
  // accepted "#5F8F7F".
  const Case cases[] = {
      {" \t\u3000 ", "ebook", "books", "#5F8F7F", SHELF_NAME_EMPTY_TEXT},   // ideographic space counts as space
      {"", "Ebook", "Star", "#5f8f7f", SHELF_NAME_EMPTY_TEXT},              // the name is checked first
      {"A", "Ebook", "books", "#5F8F7F", SHELF_TYPE_INVALID_TEXT},
      {"A", "ebook", "Star", "#5F8F7F", SHELF_STYLE_INVALID_TEXT},
      {"A", "ebook", "books", "#5f8f7f", SHELF_STYLE_INVALID_TEXT},
      {"A", "ebook", "rocket", "#000000", SHELF_STYLE_INVALID_TEXT},        // both wrong: one message
  };
  for (const auto& c : cases) {
    auto r = insert_shelf(database_path(), c.name, c.type, c.icon, c.color);
    ASSERT_FALSE(r) << c.name << "/" << c.type << "/" << c.icon << "/" << c.color;
    EXPECT_EQ(r.error(), LibraryError::other(c.expected));
  }
  auto connection = db();
  // No refused input may leave a row behind.
  EXPECT_EQ(query_int(connection, "SELECT COUNT(*) FROM shelf"), 0);
}

TEST_F(db_shelves, a_new_shelf_is_trimmed_ordered_after_deleted_ones_and_gets_local_metadata) {
  Shelf reading = make("  Reading  ");
  EXPECT_EQ(reading.name, "Reading");
  // A new shelf takes one time for both columns, so equality marks a shelf that has never been
  // changed.
  EXPECT_EQ(reading.created_at, reading.updated_at);
  EXPECT_TRUE(parse_rfc3339(reading.created_at));
  EXPECT_EQ(reading.id.size(), 36u);

  Shelf first_comic = make("Manga", "comic");
  EXPECT_EQ(shelf_int("sort_order", first_comic.id), 0);
  // Deleting the only comic shelf tests whether its position is freed. It is not: the next one
  // gets 1, not 0, so a deleted shelf still counts towards the highest order.
  ASSERT_TRUE(soft_delete_shelf(database_path(), first_comic.id));
  Shelf second_comic = make("Manga", "comic");  // same name again is fine
  EXPECT_EQ(shelf_int("sort_order", second_comic.id), 1);
  // This is the second ebook shelf. It gets 1 although two comic shelves were created in between,
  // because the order is counted per type.
  EXPECT_EQ(shelf_int("sort_order", make("Reading").id), 1);

  auto connection = db();
  // Without an account the new shelf gets a metadata row at version 1 in place of an event; the
  // account test below shows the reverse.
  EXPECT_EQ(query_int(connection, "SELECT entity_version FROM reader_entity_sync_metadata WHERE entity_type = "
                                  "'shelf' AND entity_id = '" + reading.id + "'"), 1);
  EXPECT_TRUE(calls().empty()) << "without an account a new shelf records no event";
}

TEST_F(db_shelves, with_an_account_a_new_shelf_is_an_upsert_event_and_no_local_metadata) {
  {
    // The active account must be stored before make() runs, since the choice between event and
    // metadata row is made while the shelf is inserted.
    auto connection = db();
    test::exec(connection, "INSERT INTO reader_account_cache (account_id, is_active, refreshed_at) "
                           "VALUES ('acct', 1, '2024-01-01T00:00:00+00:00')");
  }
  Shelf shelf = make("Later");
  EXPECT_EQ(calls(), std::vector<std::string>{"shelf shelf " + shelf.id + " upsert"});
  auto connection = db();
  EXPECT_EQ(query_int(connection, "SELECT COUNT(*) FROM reader_entity_sync_metadata"), 0);
}

TEST_F(db_shelves, listing_puts_comics_first_then_sort_order_and_leaves_out_deleted) {
  // Both types count from 0, so B1 and C1 start at 0 and B2 at 1; C1 can come first below only
  // through its type.
  Shelf b1 = make("B1");
  Shelf c1 = make("C1", "comic");
  Shelf b2 = make("B2");
  Shelf gone = make("Gone", "comic");
  ASSERT_TRUE(soft_delete_shelf(database_path(), gone.id));
  {
    // Equal sort orders (as rows from another device can have) fall back to creation time.
    auto connection = db();
    // B2 now ties with B1 at 0 and has the earlier creation time, so it moves ahead of B1. With
    // its former order of 1 it would have come after.
    test::exec(connection, "UPDATE shelf SET sort_order = 0, created_at = '2020-01-01T00:00:00+00:00' "
                           "WHERE name = 'B2'");
  }
  auto shelves = query_shelves(database_path());
  ASSERT_TRUE(shelves);
  std::vector<std::string> names;
  for (const auto& s : *shelves) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"C1", "B2", "B1"}));
}

TEST_F(db_shelves, an_update_changes_a_live_shelf_raises_its_version_and_records_it) {
  Shelf shelf = make("Old");
  // The padded name shows that an update trims as an insert does.
  ASSERT_TRUE(update_shelf_row(database_path(), shelf.id, " New ", "star", "#D47763", recording_hooks()));
  auto listed = query_shelves(database_path()).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "New");
  EXPECT_EQ(listed[0].icon, "star");
  EXPECT_EQ(listed[0].color, "#D47763");
  // An update takes no type argument, so a shelf keeps its type and its memberships cannot become
  // mismatched this way.
  EXPECT_EQ(listed[0].publication_type, "ebook");
  EXPECT_EQ(shelf_int("sync_version", shelf.id), 2);
  // make() recorded nothing, so this one event belongs to the update.
  EXPECT_EQ(calls(), std::vector<std::string>{"shelf shelf " + shelf.id + " upsert"});

  // A blank name is refused by the same validation and text as on insert.
  auto invalid = update_shelf_row(database_path(), shelf.id, "   ", "star", "#D47763", recording_hooks());
  EXPECT_EQ(invalid.error(), LibraryError::other(SHELF_NAME_EMPTY_TEXT));
}

TEST_F(db_shelves, a_deleted_or_unknown_shelf_is_never_changed_nor_recorded) {
  Shelf shelf = make("Old");
  // The deletion raises the version to 2 and records one event; both serve as the baseline for the
  // calls that follow.
  ASSERT_TRUE(soft_delete_shelf(database_path(), shelf.id, recording_hooks()));
  const std::vector<std::string> after_delete = calls();
  ASSERT_EQ(after_delete.size(), 1u);

  // An upsert for the deleted shelf would bring it back on every other device.
  ASSERT_TRUE(update_shelf_row(database_path(), shelf.id, "Back", "books", "#5F8F7F", recording_hooks()));
  ASSERT_TRUE(soft_delete_shelf(database_path(), shelf.id, recording_hooks()));
  ASSERT_TRUE(update_shelf_row(database_path(), "no-such-shelf", "X", "books", "#5F8F7F", recording_hooks()));
  // All four calls report success: a missing or deleted shelf is a quiet no-op, so callers cannot
  // use the result to learn whether a row changed.
  ASSERT_TRUE(soft_delete_shelf(database_path(), "no-such-shelf", recording_hooks()));
  EXPECT_EQ(calls(), after_delete);
  EXPECT_EQ(shelf_int("sync_version", shelf.id), 2);
  auto connection = db();
  // The name is still "Old", and the count of 1 shows that updating an unknown id does not create
  // a shelf.
  EXPECT_EQ(query_text(connection, "SELECT name FROM shelf WHERE id = '" + shelf.id + "'"), "Old");
  EXPECT_EQ(query_int(connection, "SELECT COUNT(*) FROM shelf"), 1);
}

TEST_F(db_shelves, deleting_ends_live_memberships_and_records_the_shelf_then_each_membership) {
  Shelf shelf = make("Three");
  for (const char* id : {"p1", "p2", "p3", "p4"}) add_publication(id);
  {
    auto connection = db();
    for (const char* id : {"p1", "p2", "p3", "p4"}) {
      // Rows are inserted by SQL because p4 must start as already deleted, with 'u' as a marker in
      // updated_at. The other three start live at version 1.
      ASSERT_TRUE(connection.execute("INSERT INTO publication_shelf (publication_id, shelf_id, created_at, "
                                     "sync_version, is_deleted, updated_at) VALUES (?1, ?2, 'c', 1, ?3, 'u')",
                                     id, shelf.id, std::string(id) == "p4" ? 1 : 0));
    }
  }
  ASSERT_TRUE(soft_delete_shelf(database_path(), shelf.id, recording_hooks()));
  auto connection = db();
  EXPECT_EQ(shelf_int("is_deleted", shelf.id), 1);
  EXPECT_EQ(shelf_int("sync_version", shelf.id), 2);
  // Only p1, p2 and p3 go from 1 to 2; p4 is deleted too but stays at 1, so the version condition
  // leaves it out.
  EXPECT_EQ(query_int(connection, "SELECT COUNT(*) FROM publication_shelf WHERE is_deleted = 1 AND sync_version = 2"),
            3);
  EXPECT_EQ(query_text(connection, "SELECT updated_at || '/' || sync_version FROM publication_shelf "
                                   "WHERE publication_id = 'p4'"), "u/1");  // already deleted: left as it was
  const auto recorded = calls();
  // Four events are the shelf plus three memberships; p4 ended earlier and gets none.
  ASSERT_EQ(recorded.size(), 4u);
  // The shelf's own event has to be first, so it is checked before the rest is sorted.
  EXPECT_EQ(recorded[0], "shelf shelf " + shelf.id + " delete");
  std::vector<std::string> memberships(recorded.begin() + 1, recorded.end());
  std::sort(memberships.begin(), memberships.end());  // the live ids come in the order SQLite returns them
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(memberships[i], "publication publication_shelf p" + std::to_string(i + 1) + ":" + shelf.id + " delete");
}

TEST_F(db_shelves, a_failing_sync_recording_rolls_the_whole_change_back) {
  Shelf shelf = make("Keep");
  add_publication("p1");
  {
    auto connection = db();
    // The version and the deleted flag are left to the column defaults; the check after the
    // failure expects the flag to be 0.
    ASSERT_TRUE(connection.execute("INSERT INTO publication_shelf (publication_id, shelf_id, created_at, updated_at) "
                                   "VALUES ('p1', ?1, 'c', 'u')", shelf.id));
  }
  // The hooks fail while the change is being recorded, so the data changes must share a
  // transaction with the recording. Otherwise a shelf could be deleted here with no event to tell
  // other devices.
  auto failed = soft_delete_shelf(database_path(), shelf.id, failing_hooks());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), LibraryError::Kind::Database);
  EXPECT_FALSE(update_shelf_row(database_path(), shelf.id, "Renamed", "books", "#5F8F7F", failing_hooks()));
  EXPECT_EQ(shelf_int("is_deleted", shelf.id), 0);
  // Still 1 after a failed delete and a failed update: neither attempt uses up a version.
  EXPECT_EQ(shelf_int("sync_version", shelf.id), 1);
  auto connection = db();
  EXPECT_EQ(query_text(connection, "SELECT name FROM shelf"), "Keep");
  EXPECT_EQ(query_int(connection, "SELECT is_deleted FROM publication_shelf"), 0);
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace brelm
