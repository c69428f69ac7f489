// The streamed listing at scale: a library whose listing is several times the memory a listing may hold is listed
// within that memory (the process's own peak resident size says so), and its pages, past the first page's own
// statement, past the index's blocks and past the text's write buffer, are the whole listing in its order.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "db/library_listing.hpp"
#include "db/listing_pages.hpp"
#include "db/listing_stream.hpp"
#include "db/migrate_database.hpp"
#include "db/publication_fixture.hpp"
#include "db_test_support.hpp"

namespace brelm {
namespace {

// The process's resident size now and its peak since the peak was last reset, in bytes.
std::size_t status_bytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1)) * 1024;
  return 0;
}

// Starts the peak resident size again from the resident size now.
bool reset_peak() {
  std::ofstream refs("/proc/self/clear_refs");
  refs << "5";
  return static_cast<bool>(refs.flush());
}

class db_listing_stream : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(migrate_database(root_.state)); }

  // `books` publications whose title, author and file name are `characters` three-byte characters long, after a
  // number that keeps them apart; some read, some on one shelf or two, some whose stored file is retired.
  void add_books(int books, int characters) {
    auto c = test::open_db(root_.state.database_path);
    test::add_shelf(c, "s1");
    test::add_shelf(c, "s2");
    const std::string n = std::to_string(books), wide = std::to_string(characters);
    test::exec(c, "BEGIN");
    test::exec(c, "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < " + n +
                      ") INSERT INTO asset (id, content_hash, managed_relative_path, size_bytes, mime_type, state, "
                      "created_at) SELECT 'a' || i, 'h' || i, 'library/' || i || '/source.epub', 10, "
                      "'application/epub+zip', CASE WHEN i % 13 = 0 THEN 'unavailable' ELSE 'ready' END, "
                      "'2026-01-01T00:00:00Z' FROM k");
    test::exec(c, "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < " + n +
                      ") INSERT INTO publication (id, publication_type, format, title, author, source_asset_id, "
                      "cover_relative_path, cover_source, created_at, updated_at, source_file_name, "
                      "source_file_name_key) SELECT 'p' || i, 'ebook', 'EPUB', i || replace(hex(zeroblob(" + wide +
                      " / 2)), '0', '山'), i || replace(hex(zeroblob(" + wide + " / 2)), '0', '河'), 'a' || i, "
                      "'library/' || i || '/cover.jpg', 'EMBEDDED', printf('2025-%02d-%02dT%02d:00:00Z', 1 + i % 12, "
                      "1 + i % 28, i % 24), '2026-01-01T00:00:00Z', i || replace(hex(zeroblob(" + wide +
                      " / 2)), '0', '月') || '.epub', 'k' || i FROM k");
    test::exec(c, "INSERT INTO reading_progress (publication_id, device_id, locator_json, progression, revision, "
                  "updated_at) SELECT id, 'device', '{}', (rowid % 100) / 100.0, 1, printf('2026-02-%02dT%02d:%02d:00Z', "
                  "1 + rowid % 28, rowid % 24, rowid % 60) FROM publication WHERE rowid % 5 < 2");
    test::exec(c, "INSERT INTO publication_shelf (publication_id, shelf_id, created_at) SELECT id, 's1', created_at "
                  "FROM publication WHERE rowid % 2 = 0");
    test::exec(c, "INSERT INTO publication_shelf (publication_id, shelf_id, created_at) SELECT id, 's2', "
                  "'2026-03-01T00:00:00Z' FROM publication WHERE rowid % 6 = 0");
    test::exec(c, "COMMIT");
  }

  test::DataRoot root_;
};

TEST_F(db_listing_stream, a_listing_of_many_large_records_stays_within_its_memory) {
  // Some 2.8 KB a record, 110 MB of listing: more than three times what a listing may hold.
  constexpr int BOOKS = 40'000;
  add_books(BOOKS, 300);
  ASSERT_TRUE(reset_peak());
  const std::size_t before = status_bytes("VmRSS");
  ListingPages pages;
  std::size_t listed = 0;
  std::uint64_t text = 0;
  for (;;) {
    auto page = pages.page("big", listed, 500, [&] { return StreamedListing::start(root_.state, 500, 0); });
    ASSERT_TRUE(page) << page.error().detail();
    std::size_t count = 0;
    for (std::size_t at = 0;; ++count) {
      const RecordSpan r = next_record(page->json, at);
      if (r.begin == r.end) break;
      text += r.end - r.begin + 1;
      at = r.end;
    }
    listed += count;
    if (page->last) break;
  }
  const std::size_t grew = status_bytes("VmHWM") - before;
  EXPECT_EQ(listed, std::size_t{BOOKS});
  EXPECT_GT(text, 2 * LISTING_MEMORY);
  EXPECT_LT(grew, LISTING_MEMORY) << "the listing's peak grew the process by " << grew / 1024 << " KiB";
}

// The in-memory read gives up as soon as its records would pass its bound, and the listing is streamed instead:
// the same pages, and the process grows by no more than the bound and a streamed listing's memory. Within the
// bound the same library is read in memory to the same text.
TEST_F(db_listing_stream, a_library_past_the_in_memory_bound_is_streamed_within_it) {
  constexpr int BOOKS = 12'000;  // some 34 MB of listing
  constexpr std::size_t BOUND = std::size_t{16} << 20;
  add_books(BOOKS, 300);
  ListingSpread bounded;
  bounded.most_bytes = BOUND;
  auto refused = list_publication_summaries_file(root_.state, bounded);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail(), LISTING_TOO_LARGE);
  bounded.most_bytes = IN_MEMORY_BYTES;
  auto in_memory = list_publication_summaries_file(root_.state, bounded);
  ASSERT_TRUE(in_memory) << in_memory.error().detail();
  const std::string expected = in_memory->whole().value();
  in_memory = LibraryError::other("dropped");

  const std::vector<RecordSpan> spans = record_spans(expected);
  ASSERT_EQ(spans.size(), std::size_t{BOOKS});

  ASSERT_TRUE(reset_peak());
  const std::size_t before = status_bytes("VmRSS");
  ListingPages pages;
  std::size_t listed = 0;
  for (bool last = false; !last;) {
    auto page = pages.page("big", listed, 500, [&] { return StreamedListing::start(root_.state, 500, BOUND); });
    ASSERT_TRUE(page) << page.error().detail();
    const std::size_t count = std::min<std::size_t>(500, BOOKS - listed);
    const std::size_t from = count ? spans[listed].begin : 0, to = count ? spans[listed + count - 1].end : 0;
    ASSERT_EQ(page->json, "[" + expected.substr(from, to - from) + "]") << "the page at " << listed;
    listed += count;
    last = page->last;
  }
  const std::size_t grew = status_bytes("VmHWM") - before;
  EXPECT_LT(grew, BOUND + LISTING_MEMORY) << "the listing's peak grew the process by " << grew / 1024 << " KiB";
}

// The first page of a listing read in memory comes from the read books alone where they make it: whatever ties
// the read times hold, whichever of the position and the opening is the later, and with fewer read books than the
// page, every page is the whole listing's.
TEST_F(db_listing_stream, the_first_page_from_the_read_books_is_the_listings_first_page) {
  add_books(3'000, 4);
  const std::vector<std::pair<const char*, std::string>> libraries = {
      {"read times as made", ""},
      {"the latest positions' books without a stored file, many opened long ago",
       "PRAGMA foreign_keys = OFF; UPDATE publication SET source_asset_id = 'gone-' || id WHERE id IN (SELECT "
       "publication_id FROM "
       "reading_progress ORDER BY updated_at DESC LIMIT 600); UPDATE publication SET last_opened_at = "
       "'2025-01-01T00:00:00Z' WHERE rowid % 5 >= 2"},
      {"most positions at one time", "UPDATE reading_progress SET updated_at = '2026-02-01T00:00:00Z' WHERE "
                                     "publication_id IN (SELECT id FROM publication WHERE rowid % 7 <> 0)"},
      {"openings later than positions", "UPDATE publication SET last_opened_at = '2026-02-' || printf('%02d', "
                                        "1 + rowid % 28) || 'T12:00:00Z' WHERE rowid % 3 = 0"},
      {"openings at one time, before and after", "UPDATE publication SET last_opened_at = CASE WHEN rowid % 2 = 0 "
                                                 "THEN '2026-02-15T00:00:00Z' ELSE '2026-01-01T00:00:00Z' END"},
      {"fewer read books than a page", "DELETE FROM reading_progress WHERE publication_id IN (SELECT id FROM "
                                       "publication WHERE rowid > 300); UPDATE publication SET last_opened_at = NULL"},
  };
  auto c = test::open_db(root_.state.database_path);
  for (const auto& [name, change] : libraries) {
    SCOPED_TRACE(name);
    if (!change.empty()) test::exec(c, change);
    auto whole = list_publication_summaries_json(root_.state);
    ASSERT_TRUE(whole) << whole.error().detail();
    const std::vector<RecordSpan> spans = record_spans(*whole);
    for (const std::size_t in_memory : {IN_MEMORY_BYTES, std::size_t{0}}) {
      SCOPED_TRACE(in_memory ? "made in memory" : "streamed");
      ListingPages pages;
      std::size_t listed = 0;
      for (bool last = false; !last;) {
        auto page =
            pages.page(name, listed, 500, [&] { return StreamedListing::start(root_.state, 500, in_memory); });
        ASSERT_TRUE(page) << page.error().detail();
        const std::size_t count = std::min<std::size_t>(500, spans.size() - listed);
        const std::size_t from = count ? spans[listed].begin : 0, to = count ? spans[listed + count - 1].end : 0;
        ASSERT_EQ(page->json, "[" + whole->substr(from, to - from) + "]") << "the page at " << listed;
        listed += count;
        last = page->last;
      }
    }
  }
}

TEST_F(db_listing_stream, pages_past_the_first_and_past_the_files_blocks_are_the_whole_listing) {
  // More records than one block of the index and more text than one write buffer.
  constexpr int BOOKS = 9'000;
  add_books(BOOKS, 40);
  auto whole = list_publication_summaries_json(root_.state);
  ASSERT_TRUE(whole) << whole.error().detail();
  ASSERT_GT(whole->size(), std::size_t{2} << 20);
  for (const std::uint64_t limit : {std::uint64_t{500}, std::uint64_t{4'099}, std::uint64_t{10'000}}) {
    ListingPages pages;
    std::string joined = "[";
    std::uint64_t offset = 0;
    for (;;) {
      auto page = pages.page("all", offset, limit, [&] { return StreamedListing::start(root_.state); });
      ASSERT_TRUE(page) << page.error().detail();
      std::size_t count = 0;
      for (std::size_t at = 0;; ++count) {
        const RecordSpan r = next_record(page->json, at);
        if (r.begin == r.end) break;
        if (joined.size() > 1) joined.push_back(',');
        joined.append(page->json, r.begin, r.end - r.begin);
        at = r.end;
      }
      offset += count;
      if (page->last) break;
      EXPECT_EQ(count, limit);
    }
    EXPECT_EQ(offset, std::uint64_t{BOOKS});
    EXPECT_TRUE(joined + "]" == *whole) << "pages of " << limit;
  }
}

}  // namespace
}  // namespace brelm
