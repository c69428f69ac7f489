// The listing command's JSON against the records it stands for: on a varied library (texts that need escapes or
// repair, stored paths the join refuses or rewrites, missing values, shelves live and deleted, ties in every sort
// key) and under data roots that need escapes or end in a separator, the text must be exactly the record text of
// `list_publication_summaries`, which the single-publication read is checked against elsewhere. Each case runs
// with the table read in one scan and in several at once (ranges of a few rowids, more ranges than rows), so that
// ties and shelf lists meet across ranges and some ranges are empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/json/record_io.hpp"
#include "db/library_listing.hpp"
#include "db/listing_changes.hpp"
#include "db/listing_pages.hpp"
#include "db/listing_stream.hpp"
#include "db/migrate_database.hpp"
#include "db/publication_fixture.hpp"
#include "db_test_support.hpp"

namespace brelm {
namespace {

using namespace std::string_literals;

// Texts that the JSON writer must escape or repair, and plain ones.
const std::vector<std::string> TEXTS = {
    "Plain title",
    "Quote \" and back\\slash",
    "Line\nbreak\ttab\rreturn\b\f",
    "Control \x01\x1f and DEL \x7f",
    "汉字 and é and 🙂",
    "Bad \xC3 lone lead, \xE4\xB8 cut, \xED\xA0\x80 surrogate, \xFF byte",
    "Embedded \0 NUL"s,
    "  Spaced out .. . ",
    "...",
    "",
};

// Stored relative paths: ordinary, rewritten by the join ("\" separators, empty and "." parts) and refused by it
// (absolute, drive letter, "..", nothing left).
const std::vector<std::string> PATHS = {
    "library/h/cover.jpg",
    "library\\h\\cover.jpg",
    "./library//h/./cover.jpg",
    "library/汉字/c\"o\\ver.jpg",
    "library/\xFF/cover.jpg",
    "library/汉字/c\"over\x01.jpg",
    "../outside.jpg",
    "/absolute.jpg",
    "C:cover.jpg",
    "library/../up.jpg",
    ".",
    "./",
    "library/h/",
    "library/.h/.cover.jpg",
};

const std::vector<std::string> TIMES = {
    "2026-03-01T00:00:00+00:00",        "2026-03-01T00:00:00+00:00",
    "2026-03-01T00:00:00.5+00:00",      "2026-03-01T00:00:00.0000001+00:00",
    "2026-03-01T00:00:00.0000002+00:00", "2025-12-31T23:59:59+00:00",
    "2026-03-01",                        "2026-03-01T00:00:00+00:00 ",
};

// One scan, the default, and several scans of small ranges (the library is far smaller than a default range).
const std::vector<ListingSpread> SPREADS = {{1, 4096}, {0, 4096}, {2, 1}, {3, 1}, {4, 7}, {64, 1}};

std::string spread_name(const ListingSpread& spread) {
  return std::to_string(spread.parts) + " parts of " + std::to_string(spread.rows_per_part) + " rows";
}

class db_listing_json : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    state_ = create_app_state(dir_.path().native() + "/" + GetParam());
    ASSERT_TRUE(migrate_database(state_));
  }
  test::TempDir dir_{"listing"};
  AppState state_;
};

TEST_P(db_listing_json, the_json_is_the_text_of_the_listed_records) {
  auto c = test::open_db(state_.database_path);
  for (const char* shelf : {"shelf-a", "shelf \"b\" 汉", "shelf-c"}) test::add_shelf(c, shelf);
  test::add_shelf(c, "shelf-gone", /*deleted=*/true);
  const std::vector<std::string> formats = {"EPUB", "epub", "DIR", "PDF", "txt", "Azw3", "unknown"};
  const std::vector<std::optional<std::int64_t>> pages = {std::nullopt, 0, 180, std::int64_t{UINT32_MAX}};

  const int count = 72;
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) {
    test::PublicationRow row;
    // Ids that sort differently as bytes than as numbers, some needing escapes.
    row.id = (i % 9 == 0 ? "id \"" : "id-") + std::to_string(i * 7 % count);
    row.publication_type = i % 4 == 0 ? "comic" : "ebook";
    row.format = formats[i % formats.size()];
    row.title = TEXTS[i % TEXTS.size()];
    if (i % 5 == 0) row.user_title = i % 10 == 0 ? "" : TEXTS[(i + 3) % TEXTS.size()];
    row.author = i % 6 == 0 ? std::optional<std::string>() : TEXTS[(i + 1) % TEXTS.size()];
    if (i % 7 == 0) row.user_author = i % 14 == 0 ? "" : "Own author \"x\"";
    if (i % 3 != 0) row.cover_relative_path = PATHS[i % PATHS.size()];
    row.managed_relative_path = PATHS[(i * 5 + 1) % PATHS.size()];
    row.page_count = pages[i % pages.size()];
    row.created_at = TIMES[i * 3 % TIMES.size()];
    if (i % 4 != 1) row.source_file_name = TEXTS[(i + 2) % TEXTS.size()] + ".epub";
    row.source_file_name_key = "key-" + std::to_string(i);
    if (i % 11 == 10) row.asset_id = "asset-" + ids.back();  // shares the stored file of the one before
    ids.push_back(row.id);
    test::add_publication(c, row);
    if (i % 5 < 3) test::add_progress(c, row.id, (i % 4) / 3.0, TIMES[(i * 5 + 2) % TIMES.size()]);
    if (i % 2 == 0) test::add_membership(c, row.id, "shelf \"b\" 汉", TIMES[i % TIMES.size()]);
    if (i % 3 == 0) test::add_membership(c, row.id, "shelf-a", TIMES[(i + 4) % TIMES.size()]);
    if (i % 8 == 0) test::add_membership(c, row.id, "shelf-c", TIMES[1], /*deleted=*/true);
    if (i % 9 == 0) test::add_membership(c, row.id, "shelf-gone", TIMES[2]);
  }
  // A title stored as bytes rather than text, stored files the start-up check retired, and a publication whose
  // stored file row is gone.
  test::exec(c, "UPDATE publication SET title = X'4869FF00' WHERE id = 'id-7'");
  test::exec(c, "UPDATE asset SET state = 'unavailable' WHERE rowid % 5 = 0");
  test::exec(c, "PRAGMA foreign_keys = OFF");
  test::add_publication(c, {.id = "orphan", .asset_id = std::string("no-such-asset")});
  test::add_membership(c, "orphan", "shelf-a", TIMES[0]);

  auto list = list_publication_summaries(state_);
  ASSERT_TRUE(list) << list.error().detail();
  ASSERT_EQ(list->size(), std::size_t{count});
  EXPECT_GT(std::count_if(list->begin(), list->end(), [](const PublicationSummary& s) { return s.file_unavailable; }),
            0);
  const std::string expected = write_record_text(*list);
  for (const ListingSpread& spread : SPREADS) {
    auto text = list_publication_summaries_json(state_, spread);
    ASSERT_TRUE(text) << spread_name(spread) << ": " << text.error().detail();
    if (*text != expected) {
      // Point at the first difference instead of printing two long texts.
      std::size_t at = 0;
      while (at < text->size() && at < expected.size() && (*text)[at] == expected[at]) ++at;
      ADD_FAILURE() << spread_name(spread) << ": first difference at byte " << at << ": got \""
                    << text->substr(at > 40 ? at - 40 : 0, 120) << "\", want \""
                    << expected.substr(at > 40 ? at - 40 : 0, 120) << "\"";
    }
    // The same text written into a file, through each thread's buffer: whole, record by record and in pages.
    auto file = list_publication_summaries_file(state_, spread);
    ASSERT_TRUE(file) << spread_name(spread) << ": " << file.error().detail();
    EXPECT_EQ(file->whole().value(), expected) << spread_name(spread);
    ASSERT_EQ(file->count(), list->size());
    const std::vector<RecordDigest> digests = file->take_digests();
    EXPECT_EQ(digests, record_digests(expected)) << spread_name(spread);
    std::string by_record = "[", by_page = "[";
    for (std::size_t i = 0; i < file->count(); ++i) by_record += (i ? "," : "") + file->record(i).value_or("?");
    for (std::size_t at = 0; at < file->count(); at += 7) {
      const std::string page = file->records(at, 7).value();
      by_page += (at ? "," : "") + page.substr(1, page.size() - 2);
    }
    EXPECT_EQ(by_record + "]", expected) << spread_name(spread);
    EXPECT_EQ(by_page + "]", expected) << spread_name(spread);
    EXPECT_FALSE(file->record(file->count()));
    EXPECT_EQ(file->records(file->count(), 7).value(), "[]");
  }
  // The streamed listing (SQLite joins and orders it) writes the same text: its first page from its own bounded
  // statement, or from the whole one where the page asked is longer, and every page after from its file; and so
  // does the same listing made in memory (its file laid out as a kept listing's is).
  const std::vector<RecordSpan> spans = record_spans(expected);
  for (const auto& [first, in_memory] : {std::pair{std::size_t{5}, std::size_t{0}}, {std::size_t{0}, std::size_t{0}},
                                         {std::size_t{500}, std::size_t{0}}, {std::size_t{5}, IN_MEMORY_BYTES}}) {
    SCOPED_TRACE(in_memory ? "made in memory" : "streamed");
    auto streamed = StreamedListing::start(state_, first, in_memory);
    ASSERT_TRUE(streamed) << streamed.error().detail();
    for (const std::size_t limit : {std::size_t{5}, std::size_t{7}}) {
      std::string by_page = "[";
      for (std::size_t at = 0;; at += limit) {
        auto page = (*streamed)->records(at, limit);
        ASSERT_TRUE(page) << page.error().detail();
        if (page->count > 0) by_page += (at ? "," : "") + page->json.substr(1, page->json.size() - 2);
        if (page->count < limit) break;
      }
      EXPECT_EQ(by_page + "]", expected) << "first page " << first << ", pages of " << limit;
    }
    EXPECT_EQ((*streamed)->whole().value(), expected);
    const auto& index = *(*streamed)->index();
    auto entries = index.entries(0, list->size() + 1);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), list->size());
    std::vector<RecordDigest> digests;
    for (const auto& e : *entries) digests.push_back(e.digest);
    EXPECT_EQ(digests, record_digests(expected));
    ASSERT_EQ(spans.size(), list->size());
    EXPECT_EQ((*streamed)->record(list->size() - 1),
              expected.substr(spans.back().begin, spans.back().end - spans.back().begin));
    EXPECT_EQ((*streamed)->text_bytes() + 2, expected.size());
    EXPECT_FALSE((*streamed)->record(list->size()));
  }
}

TEST_P(db_listing_json, a_malformed_row_fails_it_as_it_fails_the_records) {
  auto c = test::open_db(state_.database_path);
  test::add_publication(c, {.id = "good"});
  test::add_publication(c, {.id = "huge", .page_count = std::int64_t{1} << 33});
  test::add_publication(c, {.id = "negative", .page_count = -1});
  auto list = list_publication_summaries(state_);
  ASSERT_FALSE(list);
  for (const ListingSpread& spread : SPREADS) {
    auto text = list_publication_summaries_json(state_, spread);
    ASSERT_FALSE(text) << spread_name(spread);
    EXPECT_EQ(text.error().kind(), LibraryError::Kind::Database);
    EXPECT_EQ(text.error().detail(), list.error().detail()) << spread_name(spread);
  }
}

// Whichever range a malformed row falls in, it fails the listing, unless its stored file is gone: the records'
// read never maps such a row, so it is left out without a fault.
TEST_P(db_listing_json, only_a_listed_malformed_row_fails_it) {
  auto c = test::open_db(state_.database_path);
  for (int i = 0; i < 12; ++i) test::add_publication(c, {.id = "book-" + std::to_string(i)});
  test::exec(c, "PRAGMA foreign_keys = OFF");
  test::add_publication(c, {.id = "orphan", .page_count = -1, .asset_id = std::string("no-such-asset")});
  test::add_publication(c, {.id = "last"});
  auto list = list_publication_summaries(state_);
  ASSERT_TRUE(list) << list.error().detail();
  for (const ListingSpread& spread : SPREADS) {
    auto text = list_publication_summaries_json(state_, spread);
    ASSERT_TRUE(text) << spread_name(spread) << ": " << text.error().detail();
    EXPECT_EQ(*text, write_record_text(*list)) << spread_name(spread);
  }
  for (const char* malformed : {"book-0", "book-7", "last"}) {
    test::exec(c, "UPDATE publication SET page_count = 1 << 40 WHERE id = '" + std::string(malformed) + "'");
    auto records = list_publication_summaries(state_);
    ASSERT_FALSE(records) << malformed;
    for (const ListingSpread& spread : SPREADS) {
      auto text = list_publication_summaries_json(state_, spread);
      ASSERT_FALSE(text) << malformed << ", " << spread_name(spread);
      EXPECT_EQ(text.error().detail(), records.error().detail()) << malformed << ", " << spread_name(spread);
    }
    test::exec(c, "UPDATE publication SET page_count = NULL WHERE id = '" + std::string(malformed) + "'");
  }
}

TEST_P(db_listing_json, an_empty_library_is_an_empty_list_and_one_book_a_list_of_one) {
  for (const ListingSpread& spread : SPREADS) {
    auto text = list_publication_summaries_json(state_, spread);
    ASSERT_TRUE(text) << text.error().detail();
    EXPECT_EQ(*text, "[]") << spread_name(spread);
    auto file = list_publication_summaries_file(state_, spread);
    ASSERT_TRUE(file) << file.error().detail();
    EXPECT_EQ(file->count(), 0u);
    EXPECT_EQ(file->whole().value(), "[]") << spread_name(spread);
  }
  // One book, then one far from it in rowids: the ranges between them are empty.
  auto c = test::open_db(state_.database_path);
  test::add_publication(c, {.id = "only"});
  for (const char* step : {"", "UPDATE publication SET rowid = 1000000 WHERE id = 'only'"}) {
    if (*step) test::exec(c, step);
    auto list = list_publication_summaries(state_);
    ASSERT_TRUE(list) << list.error().detail();
    ASSERT_EQ(list->size(), 1u);
    for (const ListingSpread& spread : SPREADS) {
      auto text = list_publication_summaries_json(state_, spread);
      ASSERT_TRUE(text) << text.error().detail();
      EXPECT_EQ(*text, write_record_text(*list)) << spread_name(spread);
    }
  }
  // Two books, at rowids apart and then at both ends of the rowids' range.
  test::add_publication(c, {.id = "second"});
  for (const char* step : {"UPDATE publication SET rowid = -5 WHERE id = 'second'",
                           "UPDATE publication SET rowid = -9223372036854775808 WHERE id = 'second'",
                           "UPDATE publication SET rowid = 9223372036854775807 WHERE id = 'only'"}) {
    test::exec(c, step);
    auto list = list_publication_summaries(state_);
    ASSERT_TRUE(list) << list.error().detail();
    ASSERT_EQ(list->size(), 2u);
    for (const ListingSpread& spread : SPREADS) {
      auto text = list_publication_summaries_json(state_, spread);
      ASSERT_TRUE(text) << text.error().detail();
      EXPECT_EQ(*text, write_record_text(*list)) << step << ", " << spread_name(spread);
    }
  }
}

// Each object is written into room worked out from its row beforehand, in buffers of a few megabytes: texts that
// escape to six times their size, one too large for a whole buffer, and rows on both sides of it must come out
// whole.
TEST_P(db_listing_json, objects_larger_than_a_buffer_and_texts_escaped_whole_come_out_whole) {
  auto c = test::open_db(state_.database_path);
  const std::string controls(std::size_t{1536} << 10, '\x01');  // each byte is written as six
  const std::string wide(std::size_t{3} << 20, 'w');
  for (int i = 0; i < 6; ++i) {
    test::PublicationRow row;
    row.id = "big-" + std::to_string(i);
    row.title = i == 2 ? controls : i == 4 ? wide : "Small " + std::to_string(i);
    row.author = i == 3 ? controls.substr(0, 1000) + "\"\\" : "Someone";
    if (i == 4) row.cover_relative_path = "library/" + std::string(1000, '\x02') + "/cover.jpg";
    row.created_at = "2026-03-01T00:00:0" + std::to_string(i) + ".000Z";
    test::add_publication(c, row);
  }
  auto list = list_publication_summaries(state_);
  ASSERT_TRUE(list) << list.error().detail();
  const std::string expected = write_record_text(*list);
  ASSERT_GT(expected.size(), std::size_t{9} << 20);
  for (const ListingSpread& spread : SPREADS) {
    auto text = list_publication_summaries_json(state_, spread);
    ASSERT_TRUE(text) << text.error().detail();
    EXPECT_TRUE(*text == expected) << spread_name(spread) << ": " << text->size() << " bytes, want "
                                   << expected.size();
  }
}

// The scans run on connections of their own, each with its own view of the library: a change committed while
// they read makes the listing read it again in one scan, so the answer is one state of the library, the new one.
TEST_P(db_listing_json, a_change_during_a_read_in_parts_is_read_again_whole) {
  auto c = test::open_db(state_.database_path);
  for (int i = 0; i < 9; ++i) test::add_publication(c, {.id = "book-" + std::to_string(i)});
  ListingSpread spread{3, 1};
  int calls = 0;
  spread.after_parallel_reads = [&] {
    ++calls;
    test::exec(c, "UPDATE publication SET title = 'Renamed' WHERE id = 'book-1'");
    test::add_publication(c, {.id = "book-added"});
  };
  auto text = list_publication_summaries_json(state_, spread);
  ASSERT_TRUE(text) << text.error().detail();
  EXPECT_EQ(calls, 1);
  auto list = list_publication_summaries(state_);
  ASSERT_TRUE(list) << list.error().detail();
  ASSERT_EQ(list->size(), 10u);
  EXPECT_EQ(*text, write_record_text(*list));
}

// Two publications whose ids are the same bytes stored under different types name the same shelf list, which
// goes to the first of them in table order however the table is read: in two ranges the upper rows are read in
// steps from the last down, so the second of the pair (far from the first, in a step of its own) comes in first.
// Many memberships keep the other thread busy while the pair is read.
TEST_P(db_listing_json, a_shelf_list_two_ids_share_goes_to_the_first_in_table_order) {
  auto c = test::open_db(state_.database_path);
  test::add_shelf(c, "shelf-a");
  for (int i = 0; i < 40; ++i) test::add_publication(c, {.id = "book-" + std::to_string(i)});
  test::add_publication(c, {.id = "dup"});
  for (int i = 40; i < 44; ++i) test::add_publication(c, {.id = "book-" + std::to_string(i)});
  test::add_publication(c, {.id = "dup-blob"});
  test::exec(c, "UPDATE publication SET rowid = 1000 WHERE id = 'dup'");
  test::exec(c, "UPDATE publication SET rowid = 2000, id = CAST('dup' AS BLOB) WHERE id = 'dup-blob'");
  test::add_membership(c, "dup", "shelf-a", TIMES[0]);
  test::exec(c,
             "WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < 199) "
             "INSERT INTO shelf (id, name, created_at, updated_at, is_deleted) "
             "SELECT 'many-' || k, 'many-' || k, 't', 't', 0 FROM n");
  test::exec(c,
             "INSERT INTO publication_shelf (publication_id, shelf_id, created_at, is_deleted) "
             "SELECT p.id, s.id, s.id, 0 FROM publication p, shelf s WHERE p.id LIKE 'book-%' AND s.id LIKE 'many-%'");
  auto list = list_publication_summaries(state_);
  ASSERT_TRUE(list) << list.error().detail();
  ASSERT_EQ(list->size(), 46u);
  std::size_t with_shelf = 0;
  for (const auto& summary : *list)
    with_shelf += std::count(summary.shelf_ids.begin(), summary.shelf_ids.end(), "shelf-a");
  ASSERT_EQ(with_shelf, 1u);
  for (const ListingSpread& spread : SPREADS) {
    auto text = list_publication_summaries_json(state_, spread);
    ASSERT_TRUE(text) << spread_name(spread) << ": " << text.error().detail();
    EXPECT_EQ(*text, write_record_text(*list)) << spread_name(spread);
  }
}

INSTANTIATE_TEST_SUITE_P(data_roots, db_listing_json,
                         ::testing::Values("Brelm-Reader", "Brelm \"Rea\\der\" 书", "Brelm-Reader/"));

}  // namespace
}  // namespace brelm
