// The start's kept listing: handed out once and only while nothing could have changed what a listing made now would
// give; a change committed by any other connection, another data root or a database file put in place of the one it
// read leaves the caller to list as usual.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db/library_listing.hpp"
#include "db/listing_prefetch.hpp"
#include "db/migrate_database.hpp"
#include "db/publication_fixture.hpp"
#include "db_test_support.hpp"

namespace brelm {
namespace {

class db_listing_prefetch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(migrate_database(root_.state));
    auto c = test::open_db(root_.state.database_path);
    for (const char* id : {"a", "b", "c"}) test::add_publication(c, {.id = id, .title = std::string("Book ") + id});
    test::add_progress(c, "b", 0.5, "2026-03-01T00:00:00+00:00");
  }
  std::string fresh_listing() {
    auto listing = list_publication_summaries_json(root_.state);
    EXPECT_TRUE(listing);
    return listing ? *listing : std::string();
  }
  test::DataRoot root_;
  ListingPrefetch prefetch_;
};

TEST_F(db_listing_prefetch, the_kept_listing_is_the_listing_and_is_given_once) {
  prefetch_.queue();
  prefetch_.run(root_.state);
  auto kept = prefetch_.take(root_.state);
  ASSERT_TRUE(kept);
  auto text = kept->whole();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, fresh_listing());
  EXPECT_NE(text->find("\"Book b\""), std::string::npos);
  EXPECT_FALSE(prefetch_.take(root_.state));
  // Reading the database meanwhile (as the page's other commands do) changes nothing.
  ListingPrefetch again;
  again.queue();
  again.run(root_.state);
  auto reader = test::open_db(root_.state.database_path);
  EXPECT_EQ(test::query_int(reader, "SELECT count(*) FROM publication"), 3);
  EXPECT_TRUE(again.take(root_.state));
}

TEST_F(db_listing_prefetch, a_change_committed_after_it_began_leaves_it_unused) {
  struct Case {
    const char* name;
    const char* sql;
  };
  // A new book, a reading position (which reorders the list) and a write that changes no row the listing reads.
  for (const Case& c :
       {Case{"new book", nullptr}, Case{"position", "UPDATE reading_progress SET progression = 0.75"},
        Case{"unrelated", "CREATE TABLE scratch (x INTEGER)"}}) {
    SCOPED_TRACE(c.name);
    ListingPrefetch prefetch;
    prefetch.queue();
    prefetch.run(root_.state);
    auto writer = test::open_db(root_.state.database_path);
    if (c.sql) {
      test::exec(writer, c.sql);
    } else {
      test::add_publication(writer, {.id = "d", .title = "Book d"});
    }
    EXPECT_FALSE(prefetch.take(root_.state));
  }
}

TEST_F(db_listing_prefetch, nothing_is_kept_when_taken_before_it_ran_or_for_another_state) {
  prefetch_.queue();
  EXPECT_FALSE(prefetch_.take(root_.state));  // queued only: the caller lists itself
  prefetch_.run(root_.state);                 // and the work, once it comes, does nothing
  EXPECT_FALSE(prefetch_.take(root_.state));

  ListingPrefetch unqueued;
  unqueued.run(root_.state);
  EXPECT_FALSE(unqueued.take(root_.state));

  test::DataRoot other;
  ASSERT_TRUE(migrate_database(other.state));
  ListingPrefetch elsewhere;
  elsewhere.queue();
  elsewhere.run(root_.state);
  EXPECT_FALSE(elsewhere.take(other.state));
}

TEST_F(db_listing_prefetch, a_database_file_put_in_its_place_is_noticed) {
  // The replacement is written through its own path, so the watch connection on the old file sees no commit.
  const auto copy = root_.state.database_path.parent_path() / "copy.sqlite3";
  {
    auto c = test::open_db(root_.state.database_path);
    test::exec(c, "VACUUM INTO '" + copy.string() + "'");
    auto d = test::open_db(copy);
    test::add_publication(d, {.id = "d", .title = "Book d"});
  }
  prefetch_.queue();
  prefetch_.run(root_.state);
  std::filesystem::rename(copy, root_.state.database_path);
  EXPECT_FALSE(prefetch_.take(root_.state));
}

}  // namespace
}  // namespace brelm
