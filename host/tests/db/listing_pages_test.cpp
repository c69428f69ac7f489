// The library listing in pages: the pages of one listing put together are the whole listing made at its first
// page, in its order, whatever the page size, and stay so when the library changes between two pages; a page of a
// listing no longer kept is refused with the text that tells the caller to start again.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "db/import_writes.hpp"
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
    return [this] { return StreamedListing::start(root_.state); };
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

// Applies a changes answer to the records of the listing it was asked since, as the library page does.
std::string applied(const std::string& earlier, const std::string& answer) {
  auto value = boost::json::parse(answer).as_object().at("changes").as_object();
  auto records = boost::json::parse(earlier).as_array();
  std::vector<bool> dropped(records.size(), false);
  for (const auto& i : value.at("dropped").as_array()) dropped.at(i.to_number<std::size_t>()) = true;
  boost::json::array kept;
  for (std::size_t i = 0; i < records.size(); ++i)
    if (!dropped[i]) kept.push_back(records[i]);
  const auto& at = value.at("at").as_array();
  const auto& sent = value.at("records").as_array();
  EXPECT_EQ(at.size(), sent.size());
  for (std::size_t k = 0; k < at.size() && k < sent.size(); ++k)
    kept.insert(kept.begin() + at[k].to_number<std::ptrdiff_t>(), sent[k]);
  EXPECT_EQ(kept.size(), value.at("count").to_number<std::size_t>());
  return boost::json::serialize(kept);
}

TEST_F(db_listing_pages, a_listing_asked_for_its_changes_sends_only_the_records_that_differ) {
  struct Case {
    const char* what;
    std::vector<std::string> sql;
    std::size_t sent;
    std::size_t dropped;
    std::function<void(LibraryDatabase&)> also = {};
  };
  // The listing is in reading order, newest first: a position read anew moves its book to the front.
  const std::vector<Case> cases = {
      {"a position read anew",
       {"UPDATE reading_progress SET progression = 0.9 WHERE publication_id = 'p3'"}, 1, 1},
      {"a book newly read moves to the front", {}, 1, 1,
       [](LibraryDatabase& db) { test::add_progress(db, "p4", 0.1, "2026-07-01T00:00:00+00:00"); }},
      {"a shelf left", {"DELETE FROM publication_shelf WHERE publication_id = 'p2'"}, 1, 1},
      {"a book added", {}, 1, 0,
       [](LibraryDatabase& db) { test::add_publication(db, {.id = "added", .title = "Added"}); }},
      {"a book removed",
       {"DELETE FROM publication_shelf WHERE publication_id = 'p1'", "DELETE FROM publication WHERE id = 'p1'"}, 0, 1},
      {"a rename and a removal", {"UPDATE publication SET title = 'Renamed' WHERE id = 'p0'",
        "DELETE FROM publication_shelf WHERE publication_id = 'p4'",
        "DELETE FROM reading_progress WHERE publication_id = 'p4'", "DELETE FROM publication WHERE id = 'p4'"}, 1, 2},
  };
  ListingPages pages;
  auto now = ListingPages::Clock::now();
  std::string before = all_pages(pages, "l0", 50);
  std::string name = "l0";
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.what);
    {
      auto db = test::open_db(root_.state.database_path);
      for (const auto& sql : c.sql) test::exec(db, sql);
      if (c.also) c.also(db);
    }
    const std::string next = "l" + std::to_string(n + 1);
    auto page = pages.page(next, 0, 50, make(), now, name, true);
    ASSERT_TRUE(page) << page.error().detail();
    EXPECT_TRUE(page->last);
    const std::string after = whole();
    ASSERT_NE(after, before);
    ASSERT_TRUE(page->json.starts_with("{\"changes\":")) << page->json;
    auto changes = boost::json::parse(page->json).as_object().at("changes").as_object();
    EXPECT_EQ(changes.at("records").as_array().size(), c.sent);
    EXPECT_EQ(changes.at("dropped").as_array().size(), c.dropped);
    // The records sent are the listing's own text, byte for byte.
    const std::string sent = page->json.substr(page->json.find("\"records\":") + 10);
    for (std::size_t at = 0;;) {
      const RecordSpan r = next_record(sent, at);
      if (r.begin == r.end) break;
      const std::string text = sent.substr(r.begin, r.end - r.begin);
      EXPECT_NE(after.find(text), std::string::npos) << text;
      at = r.end;
    }
    EXPECT_EQ(applied(before, page->json), boost::json::serialize(boost::json::parse(after)));
    before = after;
    name = next;
  }
  // Unchanged since, as before.
  auto same = pages.page("again", 0, 50, make(), now, name, true);
  EXPECT_TRUE(!same && same.error().detail() == LISTING_UNCHANGED);
}

TEST_F(db_listing_pages, changes_fall_back_to_the_whole_listing) {
  ListingPages pages;
  auto now = ListingPages::Clock::now();
  all_pages(pages, "first", 50);
  {
    auto c = test::open_db(root_.state.database_path);
    test::exec(c, "UPDATE publication SET title = title || ' (2)'");
  }
  struct Case {
    const char* what;
    std::string since;
    std::uint64_t limit;
  };
  // Since a listing never made, since one forgotten among the many made after it, and more changes than a page.
  ListingPages crowded;
  all_pages(crowded, "old", 50);
  for (std::size_t i = 0; i < 10; ++i) all_pages(crowded, "later" + std::to_string(i), 50);
  for (const auto& [what, since, limit] : {Case{"unknown", "never made", 50}, Case{"too many", "first", 2}}) {
    SCOPED_TRACE(what);
    auto page = pages.page("next", 0, limit, make(), now, since, true);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->json.starts_with("[")) << page->json;
  }
  auto forgotten = crowded.page("next", 0, 50, make(), now, "old", true);
  ASSERT_TRUE(forgotten);
  EXPECT_EQ(forgotten->json, whole());
  // Without being asked for changes, a changed listing since an earlier one comes whole, as it always did.
  ListingPages plain;
  all_pages(plain, "a", 50);
  {
    auto c = test::open_db(root_.state.database_path);
    test::exec(c, "UPDATE publication SET title = 'Once more' WHERE id = 'p2'");
  }
  auto whole_again = plain.page("b", 0, 50, make(), now, "a");
  ASSERT_TRUE(whole_again);
  EXPECT_EQ(whole_again->json, whole());
}

TEST_F(db_listing_pages, a_failed_read_keeps_nothing) {
  ListingPages pages;
  auto failed = pages.page(
      "a", 0, 2, [] { return LibraryResult<std::shared_ptr<StreamedListing>>(LibraryError::database("gone")); });
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().detail().find("gone"), std::string::npos);
  EXPECT_TRUE(pages.page("a", 0, 2, make()));
}

// However long the texts a file or the server hands in, a record in the listing stays within a few kilobytes, and
// the kept listings within their budget: the host holds one listing of large records, not two.
TEST_F(db_listing_pages, a_listing_of_large_records_and_the_kept_listings_stay_within_their_bounds) {
  const std::string wide = "\xF0\x9F\x93\x9A";  // four bytes, the widest a character is written in
  std::string huge;
  for (int i = 0; i < 250'000; ++i) huge += wide;  // a megabyte
  constexpr int BOOKS = 12;
  for (int i = 0; i < BOOKS; ++i) {
    NewPublication book = test::new_book("large-" + std::to_string(i));
    book.title = huge;
    book.author = huge;
    // Names stay unique through the cut: each begins with its number.
    book.source_file_name = std::to_string(i) + huge + ".epub";
    book.source_file_name_key = std::to_string(i) + huge;
    auto inserted = insert_imported_publication(root_.state, book);
    ASSERT_TRUE(inserted) << inserted.error().detail();
  }
  const std::string listing = whole();
  // Each text at its bound, four bytes a character: title and author 1,200 bytes each, the file name 1,020, and the
  // record's other fields (ids, paths, times) some 500 bytes: 3.9 KB.
  constexpr std::size_t LARGEST_RECORD_BYTES = 4 * 1024;
  std::size_t records = 0;
  for (std::size_t at = 0;; ++records) {
    const RecordSpan r = next_record(listing, at);
    if (r.begin == r.end) break;
    EXPECT_LE(r.end - r.begin, LARGEST_RECORD_BYTES);
    at = r.end;
  }
  EXPECT_EQ(records, BOOKS + 5u);

  // A budget of one and a half listings: once one listing was made whole, a second listing made drops the first,
  // and what is kept stays under it.
  ListingPages pages(listing.size() * 3 / 2);
  const auto now = ListingPages::Clock::now();
  ASSERT_TRUE(pages.page("first", 0, 2, make(), now));
  ASSERT_TRUE(pages.page("first", 2, BOOKS + 5, make(), now));  // its last page: the listing is whole, and dropped
  ASSERT_TRUE(pages.page("first", 0, 2, make(), now));
  EXPECT_LE(pages.kept_text_bytes(), listing.size());
  ASSERT_TRUE(pages.page("second", 0, 2, make(), now));
  EXPECT_LE(pages.kept_text_bytes(), listing.size());
  auto dropped = pages.page("first", 2, 2, make(), now);
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().detail(), LISTING_PAGE_EXPIRED);
  auto kept = pages.page("second", 2, 2, make(), now);
  EXPECT_TRUE(kept);
}

// A listing larger than the buffers its text is written into a file through (and one record larger than a buffer,
// as a database written by another program may hold) is the whole listing's text, however many threads write it;
// its pages are cut from the file, and what the host keeps of it is where each record begins, not its megabytes.
TEST_F(db_listing_pages, a_listing_larger_than_its_write_buffers_is_written_and_kept_whole) {
  auto c = test::open_db(root_.state.database_path);
  const std::string long_title(4'000, 'x');
  constexpr int BOOKS = 900;  // some 4 MB of records
  for (int i = 0; i < BOOKS; ++i)
    test::add_publication(c, {.id = "big-" + std::to_string(i), .title = long_title + std::to_string(i),
                              .created_at = "2025-06-" + std::to_string(10 + i % 20) + "T00:00:00+00:00"});
  test::add_publication(c, {.id = "huge", .title = std::string(3 << 20, 'y')});
  const std::string expected = whole();
  ASSERT_GT(expected.size(), std::size_t{6} << 20);
  for (const ListingSpread& spread : {ListingSpread{1, 4096}, ListingSpread{2, 1}, ListingSpread{4, 1}}) {
    auto file = list_publication_summaries_file(root_.state, spread);
    ASSERT_TRUE(file) << file.error().detail();
    EXPECT_EQ(file->whole().value(), expected) << spread.parts << " parts";
    EXPECT_EQ(file->text_bytes(), expected.size());
  }
  ListingPages pages;
  std::vector<std::size_t> sizes;
  EXPECT_EQ(all_pages(pages, "big", 64, &sizes), expected);
  EXPECT_EQ(sizes.size(), (BOOKS + 6) / 64 + 1);
  ASSERT_TRUE(pages.page("kept", 0, 64, make()));
  auto kept = make()();
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)->whole().value(), expected);
  EXPECT_EQ((*kept)->text_bytes() + 2, expected.size());  // its file holds the records and the commas between
}

}  // namespace
}  // namespace brelm
