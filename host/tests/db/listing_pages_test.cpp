// The library listing in pages: the pages of one listing put together are the whole listing made at its first
// page, in its order, whatever the page size, and stay so when the library changes between two pages; a page of a
// listing no longer kept is refused with the text that tells the caller to start again.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "db/library_listing.hpp"
#include "db/listing_pages.hpp"
#include "db/migrate_database.hpp"
#include "db/publication_fixture.hpp"
#include "db_test_support.hpp"

namespace brelm {
namespace {

class db_listing_pages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(migrate_database(root_.state));
    auto c = test::open_db(root_.state.database_path);
    test::add_shelf(c, "s1");
    // Titles with the characters a record's end could be mistaken at: quotes, braces, brackets and commas.
    const std::vector<std::string> titles = {"Plain", "Quote \" and {brace}", "Back\\slash ]},{", "山河, 岁月", "E"};
    for (std::size_t i = 0; i < titles.size(); ++i) {
      const std::string id = "p" + std::to_string(i);
      test::add_publication(c, {.id = id, .title = titles[i], .created_at = "2026-01-0" + std::to_string(i + 1) +
                                                                            "T00:00:00+00:00"});
      if (i % 2 == 0) test::add_membership(c, id, "s1", "2026-02-01T00:00:00+00:00");
    }
    test::add_progress(c, "p3", 0.5, "2026-03-01T00:00:00+00:00");
  }
  std::string whole() {
    auto listing = list_publication_summaries_json(root_.state);
    EXPECT_TRUE(listing);
    return listing ? *listing : std::string();
  }
  ListingPages::MakeListing make() {
    return [this] { return list_publication_summaries_json(root_.state); };
  }
  // Every page of listing `name` at `limit` records a page, joined into one array; the pages' sizes in `sizes`.
  std::string all_pages(ListingPages& pages, const std::string& name, std::uint64_t limit,
                        std::vector<std::size_t>* sizes = nullptr, const std::function<void()>& between = {}) {
    std::string joined = "[";
    std::uint64_t offset = 0;
    for (;;) {
      auto page = pages.page(name, offset, limit, make());
      EXPECT_TRUE(page) << (page ? "" : page.error().detail());
      if (!page) return {};
      const std::string& json = page->json;
      std::size_t count = 0;
      for (std::size_t at = 0;; ++count) {
        const RecordSpan r = next_record(json, at);
        if (r.begin == r.end) break;
        if (joined.size() > 1) joined.push_back(',');
        joined.append(json, r.begin, r.end - r.begin);
        at = r.end;
      }
      if (sizes) sizes->push_back(count);
      offset += count;
      if (page->last) break;
      if (between) between();
    }
    return joined + "]";
  }
  test::DataRoot root_;
};

TEST_F(db_listing_pages, the_pages_put_together_are_the_whole_listing_in_its_order) {
  const std::string expected = whole();
  struct Case {
    std::uint64_t limit;
    std::vector<std::size_t> sizes;
  };
  // Five books: pages of one, of two (a short last page), of five (a full page, then an empty one) and of more.
  for (const Case& c : {Case{1, {1, 1, 1, 1, 1, 0}}, Case{2, {2, 2, 1}}, Case{5, {5, 0}}, Case{50, {5}}}) {
    SCOPED_TRACE(c.limit);
    ListingPages pages;
    std::vector<std::size_t> sizes;
    EXPECT_EQ(all_pages(pages, "listing", c.limit, &sizes), expected);
    EXPECT_EQ(sizes, c.sizes);
  }
}

TEST_F(db_listing_pages, a_library_changed_while_listing_shows_in_the_next_listing) {
  const std::string before = whole();
  ListingPages pages;
  bool changed = false;
  // After the first page: a new book, a position that moves a book to the front and a renamed one.
  const std::string listed = all_pages(pages, "first", 2, nullptr, [&] {
    if (changed) return;
    changed = true;
    auto c = test::open_db(root_.state.database_path);
    test::add_publication(c, {.id = "new", .title = "Added meanwhile"});
    test::add_progress(c, "p4", 0.25, "2026-04-01T00:00:00+00:00");
    test::exec(c, "UPDATE publication SET title = 'Renamed' WHERE id = 'p0'");
  });
  EXPECT_EQ(listed, before);
  const std::string after = whole();
  EXPECT_NE(after, before);
  EXPECT_EQ(all_pages(pages, "second", 2), after);
}

TEST_F(db_listing_pages, a_page_of_a_listing_not_kept_asks_the_caller_to_start_again) {
  ListingPages pages;
  auto expired = [](const LibraryResult<ListingPages::Page>& page) {
    return !page && page.error().detail() == LISTING_PAGE_EXPIRED;
  };
  EXPECT_TRUE(expired(pages.page("never made", 2, 2, make())));
  auto now = ListingPages::Clock::now();
  ASSERT_TRUE(pages.page("a", 0, 2, make(), now));
  // Not where its last page ended.
  EXPECT_TRUE(expired(pages.page("a", 3, 2, make(), now)));
  ASSERT_TRUE(pages.page("a", 2, 2, make(), now));
  // Left alone for longer than it is kept.
  EXPECT_TRUE(expired(pages.page("a", 4, 2, make(), now + ListingPages::KEPT_FOR + std::chrono::seconds(1))));
  // A third listing drops the oldest of the two kept.
  ASSERT_TRUE(pages.page("x", 0, 1, make(), now));
  ASSERT_TRUE(pages.page("y", 0, 1, make(), now));
  ASSERT_TRUE(pages.page("z", 0, 1, make(), now));
  EXPECT_TRUE(expired(pages.page("x", 1, 1, make(), now)));
  EXPECT_TRUE(pages.page("y", 1, 1, make(), now));
  // The short last page drops its listing.
  auto last = pages.page("z", 1, 10, make(), now);
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->last);
  EXPECT_TRUE(expired(pages.page("z", 5, 10, make(), now)));
}

TEST_F(db_listing_pages, a_listing_asked_since_an_identical_one_says_so) {
  ListingPages pages;
  auto now = ListingPages::Clock::now();
  auto unchanged = [](const LibraryResult<ListingPages::Page>& page) {
    return !page && page.error().detail() == LISTING_UNCHANGED;
  };
  const std::string first = all_pages(pages, "first", 50);
  EXPECT_TRUE(unchanged(pages.page("second", 0, 50, make(), now, "first")));
  // Unknown to the host, or named by no one: a listing as usual.
  EXPECT_TRUE(pages.page("third", 0, 50, make(), now, "never made"));
  // Reading positions, titles and memberships all change the text.
  for (const char* sql : {"UPDATE reading_progress SET progression = 0.75",
                          "UPDATE publication SET title = 'Renamed' WHERE id = 'p1'",
                          "DELETE FROM publication_shelf WHERE publication_id = 'p0'"}) {
    SCOPED_TRACE(sql);
    auto c = test::open_db(root_.state.database_path);
    test::exec(c, sql);
    auto page = pages.page("after", 0, 50, make(), now, "second");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->json, whole());
    EXPECT_TRUE(unchanged(pages.page("again", 0, 50, make(), now, "after")));
    ASSERT_TRUE(pages.page("second", 0, 50, make(), now));
  }
  EXPECT_NE(first, whole());
}

TEST_F(db_listing_pages, a_failed_read_keeps_nothing) {
  ListingPages pages;
  auto failed = pages.page("a", 0, 2, [] { return LibraryResult<std::string>(LibraryError::database("gone")); });
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().detail().find("gone"), std::string::npos);
  EXPECT_TRUE(pages.page("a", 0, 2, make()));
}

}  // namespace
}  // namespace brelm
