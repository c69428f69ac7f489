// Shelf memberships: the target check, revival in place, the delete-then-upsert event order of a move, and the batch
// move that is all or nothing.
#include <gtest/gtest.h>

#include "db/shelf_memberships.hpp"
#include "db/shelves.hpp"
#include "reading_data_fixture.hpp"

namespace brelm {
namespace {

using test::query_int;
using test::query_text;

// Two ebook shelves and one comic shelf let the tests move a book between valid targets and force
// a type mismatch in both directions. A test changes memberships through the library calls, then
// checks two traces of the change: the stored row through row(), and the recorded events, which
// calls() returns in order as text that event() can rebuild. Calls made without recording_hooks()
// leave no entry in calls(), so tests use them to prepare data and pass hooks just to the steps
// whose events they check.
class db_shelf_memberships : public ::testing::Test, protected test::ReadingDataFixture {
 protected:
  void SetUp() override {
    add_publication("book1");
    add_publication("book2");
    add_publication("comic1", "comic", "CBZ");
    // The shelf ids are produced at run time, so tests must use these fields and cannot write an
    // id as a literal.
    a_ = insert_shelf(database_path(), "A", "ebook", "books", "#5F8F7F").value().id;
    b_ = insert_shelf(database_path(), "B", "ebook", "books", "#5F8F7F").value().id;
    comics_ = insert_shelf(database_path(), "C", "comic", "books", "#5F8F7F").value().id;
  }
  // "<is_deleted>/<sync_version>" of a pair, or "none".
  std::string row(const std::string& publication, const std::string& shelf) {
    // Each call opens its own connection, so it sees what the call under test has committed. The
    // result "1/2" reads as deleted at version 2.
    auto connection = db();
    auto r = connection.query_optional(
        "SELECT is_deleted || '/' || sync_version FROM publication_shelf WHERE publication_id = ?1 AND shelf_id = ?2",
        [](const Row& row) { return row.text(0); }, publication, shelf);
    // The first test is for a failed query, the second for no matching row; both end as "none".
    return r && *r ? **r : "none";
  }
  // A membership has no id of its own in an event: the pair joined by a colon, publication first,
  // names it.
  std::string event(const std::string& publication, const std::string& shelf, const std::string& operation) {
    return "publication publication_shelf " + publication + ":" + shelf + " " + operation;
  }
  std::string a_, b_, comics_;
};

TEST_F(db_shelf_memberships, the_target_must_be_a_live_shelf_of_the_publications_type) {
  // This shelf has the right type for book1, so nothing but its deletion can be the reason for a
  // refusal.
  std::string deleted = insert_shelf(database_path(), "D", "ebook", "books", "#5F8F7F").value().id;
  ASSERT_TRUE(soft_delete_shelf(database_path(), deleted));
  // The pairs cover a mismatch from each side, a deleted shelf, an unknown shelf and an unknown
  // publication. They all give the same error text, so a caller cannot tell the causes apart.
  const std::pair<std::string, std::string> refused[] = {
      {"book1", comics_}, {"comic1", a_}, {"book1", deleted}, {"book1", "no-such-shelf"}, {"no-such-book", a_}};
  for (const auto& [publication, shelf] : refused) {
    auto r = insert_shelf_membership(database_path(), publication, shelf, recording_hooks());
    ASSERT_FALSE(r) << publication << " -> " << shelf;
    EXPECT_EQ(r.error(), LibraryError::other(SHELF_TYPE_MISMATCH_TEXT));
    // A move applies the same target check as an add, with the same text.
    EXPECT_EQ(replace_shelf_membership(database_path(), publication, shelf, recording_hooks()).error(),
              LibraryError::other(SHELF_TYPE_MISMATCH_TEXT));
  }
  auto connection = db();
  // Counting over the whole table also catches a row written for a pair that was refused later in
  // the same call.
  EXPECT_EQ(query_int(connection, "SELECT COUNT(*) FROM publication_shelf"), 0);
  EXPECT_TRUE(calls().empty());
}

TEST_F(db_shelf_memberships, adding_again_changes_nothing_and_adding_after_leaving_revives_the_same_row) {
  ASSERT_TRUE(insert_shelf_membership(database_path(), "book1", a_, recording_hooks()));
  ASSERT_TRUE(insert_shelf_membership(database_path(), "book1", b_, recording_hooks()));  // several shelves
  EXPECT_EQ(row("book1", a_), "0/1");
  {
    auto connection = db();
    // These markers are not timestamps, so a later write of the real time to either column cannot
    // go unnoticed. The update touches the rows of both shelves and leaves sync_version at 1.
    test::exec(connection, "UPDATE publication_shelf SET created_at = 'first', updated_at = 'old'");
  }
  // Two events exist by now, one for each shelf; the repeated adds below must not raise that
  // number.
  const auto told = calls().size();
  for (int press = 0; press < 3; ++press)
    ASSERT_TRUE(insert_shelf_membership(database_path(), "book1", a_, recording_hooks()));
  EXPECT_EQ(row("book1", a_), "0/1") << "already on the shelf";
  EXPECT_EQ(calls().size(), told) << "an unchanged membership is no change for the other devices";
  {
    auto connection = db();
    // An add that finds a live row must not write at all: even refreshing updated_at would replace
    // the marker.
    EXPECT_EQ(query_text(connection, "SELECT updated_at FROM publication_shelf WHERE shelf_id = '" + a_ + "'"), "old");
  }
  // Without a target the book leaves both shelves, and the row stays as a deleted one with its
  // version raised from 1 to 2.
  ASSERT_TRUE(replace_shelf_membership(database_path(), "book1", std::nullopt, recording_hooks()));
  EXPECT_EQ(row("book1", a_), "1/2");
  ASSERT_TRUE(insert_shelf_membership(database_path(), "book1", a_, recording_hooks()));
  // Revival clears the deleted flag and raises the version again, from 2 to 3, so the number keeps
  // growing through leaving and returning.
  EXPECT_EQ(row("book1", a_), "0/3");
  auto connection = db();
  // The old creation marker survives because the row is reused; a delete followed by a fresh
  // insert would lose it.
  EXPECT_EQ(query_text(connection, "SELECT created_at FROM publication_shelf WHERE shelf_id = '" + a_ + "'"), "first");
  EXPECT_NE(query_text(connection, "SELECT updated_at FROM publication_shelf WHERE shelf_id = '" + a_ + "'"), "old");
  EXPECT_EQ(calls().back(), event("book1", a_, "upsert"));
}

TEST_F(db_shelf_memberships, moving_to_a_shelf_it_is_in_reports_every_former_membership_then_the_target) {
  ASSERT_TRUE(insert_shelf_membership(database_path(), "book1", a_));
  ASSERT_TRUE(insert_shelf_membership(database_path(), "book1", b_));
  auto connection = db();
  // The query has no ORDER BY, so SQLite decides which shelf comes first. Reading that order
  // before the move lets the test compare the delete events without assuming that a_ precedes b_.
  auto order = connection.query_rows("SELECT shelf_id FROM publication_shelf WHERE publication_id = 'book1' "
                                     "AND is_deleted = 0", [](const Row& r) { return r.text(0); }).value();
  ASSERT_EQ(order.size(), 2u);

  ASSERT_TRUE(replace_shelf_membership(database_path(), "book1", b_, recording_hooks()));
  EXPECT_EQ(row("book1", a_), "1/2");
  EXPECT_EQ(row("book1", b_), "0/3");  // removed and revived: two versions more
  // The target b_ appears twice, first as a delete with the other former memberships and then as
  // the upsert. The upsert must be last, or a receiver applying events in order would end with the
  // book off the shelf.
  EXPECT_EQ(calls(), (std::vector<std::string>{event("book1", order[0], "delete"), event("book1", order[1], "delete"),
                                               event("book1", b_, "upsert")}));
}

TEST_F(db_shelf_memberships, moving_without_a_shelf_takes_it_out_of_every_shelf) {
  ASSERT_TRUE(insert_shelf_membership(database_path(), "book1", a_));
  ASSERT_TRUE(replace_shelf_membership(database_path(), "book1", std::nullopt, recording_hooks()));
  // With no target there is nothing to check, so an unknown publication succeeds here although it
  // is refused when a shelf is named. The single event below shows that it recorded nothing.
  ASSERT_TRUE(replace_shelf_membership(database_path(), "no-such-book", std::nullopt, recording_hooks()));
  EXPECT_EQ(row("book1", a_), "1/2");
  EXPECT_EQ(calls(), std::vector<std::string>{event("book1", a_, "delete")});
}

TEST_F(db_shelf_memberships, a_batch_moves_all_with_one_timestamp_or_none) {
  ASSERT_TRUE(insert_shelf_membership(database_path(), "book1", a_));
  // The comic sits in the middle on purpose: book1 is acceptable and comes before the failure, so
  // its move has to be undone.
  const std::vector<std::string> mixed = {"book1", "comic1", "book2"};
  auto refused = replace_shelf_memberships(database_path(), mixed, b_, recording_hooks());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), LibraryError::other(SHELF_TYPE_MISMATCH_TEXT));
  EXPECT_EQ(row("book1", a_), "0/1");
  EXPECT_EQ(row("book1", b_), "none");
  EXPECT_TRUE(calls().empty()) << "the first publication's events went with the rollback";

  // The accepted batch keeps the events grouped by publication in list order: book1's delete and
  // upsert, then book2's upsert. book2 was on no shelf and has no delete.
  ASSERT_TRUE(replace_shelf_memberships(database_path(), {"book1", "book2"}, b_, recording_hooks()));
  EXPECT_EQ(row("book1", a_), "1/2");
  EXPECT_EQ(row("book1", b_), "0/1");
  EXPECT_EQ(row("book2", b_), "0/1");
  EXPECT_EQ(calls(), (std::vector<std::string>{event("book1", a_, "delete"), event("book1", b_, "upsert"),
                                               event("book2", b_, "upsert")}));
  auto connection = db();
  // The condition picks three rows: both new memberships in b_ and book1's ended one in a_. One
  // distinct value means that removals and additions share the timestamp.
  EXPECT_EQ(query_int(connection, "SELECT COUNT(DISTINCT updated_at) FROM publication_shelf WHERE shelf_id = '" + b_ +
                                      "' OR is_deleted = 1"), 1);

  // An empty list is a success that writes nothing, even with a valid target; comparing full dumps
  // catches a change in any dumped table.
  const auto before = test::content_dump(connection);
  ASSERT_TRUE(replace_shelf_memberships(database_path(), {}, a_, recording_hooks()));
  EXPECT_EQ(test::content_dump(connection), before);
}

TEST_F(db_shelf_memberships, members_are_the_live_memberships_of_a_live_shelf_oldest_first) {
  ASSERT_TRUE(insert_shelf_membership(database_path(), "book2", a_));
  ASSERT_TRUE(insert_shelf_membership(database_path(), "book1", a_));
  ASSERT_TRUE(insert_shelf_membership(database_path(), "book1", b_));
  {
    auto connection = db();
    // book1 was added after book2, so backdating it reverses the insertion order. The list below
    // can then come out right only if it sorts by created_at.
    ASSERT_TRUE(connection.execute("UPDATE publication_shelf SET created_at = '2020-01-01T00:00:00+00:00' "
                                   "WHERE publication_id = 'book1'"));
  }
  EXPECT_EQ(list_shelf_member_ids(database_path(), a_).value(), (std::vector<std::string>{"book1", "book2"}));
  ASSERT_TRUE(replace_shelf_membership(database_path(), "book1", b_));  // leaves a_
  EXPECT_EQ(list_shelf_member_ids(database_path(), a_).value(), (std::vector<std::string>{"book2"}));
  {
    // A shelf deleted by a pulled change whose memberships are still live: nobody is listed in it.
    auto connection = db();
    // The flag is set directly because soft_delete_shelf would also end the memberships, and this
    // case needs them live.
    ASSERT_TRUE(connection.execute("UPDATE shelf SET is_deleted = 1 WHERE id = ?1", b_));
  }
  EXPECT_TRUE(list_shelf_member_ids(database_path(), b_).value().empty());
  // An unknown shelf gives an empty list and not an error, the same answer as for a deleted one.
  EXPECT_TRUE(list_shelf_member_ids(database_path(), "no-such-shelf").value().empty());
}

}  // namespace
}  // namespace brelm
