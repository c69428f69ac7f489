// The library record: listing order (read before never-read, ties), display names, fallback file names, shelf
// memberships, stored paths joined under the data root, the fixed JSON form and the small lookups.
#include <gtest/gtest.h>

#include "core/json/record_io.hpp"
#include "db/library_listing.hpp"
#include "db/migrate_database.hpp"
#include "db/publication_fixture.hpp"
#include "db/publication_records.hpp"
#include "db/publication_row.hpp"
#include "db/reading_progress.hpp"
#include "db_test_support.hpp"

namespace brelm {
namespace {

using test::add_membership;
using test::add_progress;
using test::add_publication;
using test::add_shelf;
using test::PublicationRow;

// Migrates the database before the test body runs. Tests write rows through a connection from
// `db()`, while the functions under test receive `root_.state` or the database path, so their
// results come from what was stored and not from objects the test still holds.
class db_publications : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(migrate_database(root_.state)); }
  LibraryDatabase db() { return test::open_db(root_.state.database_path); }
  // Reads one record that the test expects to exist. It uses EXPECT because ASSERT cannot be used
  // in a function that returns a value; an unknown id is recorded as a failure and an empty record
  // is returned, so the caller's comparisons still run.
  PublicationSummary summary(const std::string& id) {
    auto s = get_publication_summary(root_.state, id);
    EXPECT_TRUE(s) << s.error().detail();
    EXPECT_TRUE(s->has_value()) << id;
    return s->value_or(PublicationSummary{});
  }
  // The listing, each of its records checked against the single read of its id and the listing command's JSON
  // against the text of exactly those records in that order.
  void list_checked_against_the_other_reads(std::vector<PublicationSummary>& list, std::vector<std::string>& ids) {
    // The results leave through the two out parameters because ASSERT needs a void function.
    // Callers wrap the call in ASSERT_NO_FATAL_FAILURE, which stops them before they index a list
    // that was not filled.
    auto listed = list_publication_summaries(root_.state);
    ASSERT_TRUE(listed) << listed.error().detail();
    for (const auto& s : *listed) {
      ids.push_back(s.id);
      // Comparing the serialised text covers all written fields of the record in one check.
      EXPECT_EQ(write_record_text(s), write_record_text(summary(s.id))) << s.id;
    }
    auto text = list_publication_summaries_json(root_.state);
    ASSERT_TRUE(text) << text.error().detail();
    EXPECT_EQ(*text, write_record_text(*listed));
    // The move comes last because the JSON comparison above still needs the records.
    list = std::move(*listed);
  }
  test::DataRoot root_;
};

TEST_F(db_publications, the_library_lists_read_ones_by_last_position_then_unread_ones_newest_first_then_by_id) {
  auto c = db();
  struct Case {
    std::string id, created_at;
    std::optional<std::string> read_at;
  };
  // The rows go in with the expected order broken up: "read-short-b" is added before
  // "read-short-a" and "unread-old" before "unread-new". A listing that merely returned insertion
  // order would fail.
  const std::vector<Case> rows = {
      {"unread-old", "2026-01-01T00:00:00+00:00", {}},
      {"unread-new", "2026-06-01T00:00:00+00:00", {}},          // newer than every read one, still after them
      {"unread-tie-b", "2026-03-01T00:00:00+00:00", {}},
      {"unread-tie-a", "2026-03-01T00:00:00+00:00", {}},
      {"read-early", "2026-05-01T00:00:00+00:00", "2026-02-01T00:00:00+00:00"},
      {"read-late", "2026-01-01T00:00:00+00:00", "2026-04-01T00:00:00.5+00:00"},
      {"read-same-old", "2026-01-02T00:00:00+00:00", "2026-03-01T00:00:00+00:00"},
      {"read-same-new", "2026-01-03T00:00:00+00:00", "2026-03-01T00:00:00+00:00"},
      // Times that agree in their first 24 bytes and differ after them.
      {"read-fine-1", "2026-01-01T00:00:00+00:00", "2026-03-01T00:00:00.0000001+00:00"},
      {"read-fine-2", "2026-01-01T00:00:00+00:00", "2026-03-01T00:00:00.0000002+00:00"},
      {"unread-fine-1", "2026-02-01T00:00:00.0000001+00:00", {}},
      {"unread-fine-2", "2026-02-01T00:00:00.0000002+00:00", {}},
      // Times short enough to be held whole by the sort's keys: equal ones, and ones that differ only in length.
      {"read-short-b", "2026-01-01T00:00:00Z", "2026-03-02T00:00:00.000Z"},
      {"read-short-a", "2026-01-01T00:00:00Z", "2026-03-02T00:00:00.000Z"},
      {"unread-plain", "2026-02-02", {}},
      {"unread-nul", std::string("2026-02-02\0", 11), {}},
  };
  for (const auto& r : rows) {
    add_publication(c, {.id = r.id, .created_at = r.created_at});
    // A row without `read_at` gets no progress row at all, which is what makes it unread for the
    // listing.
    if (r.read_at) add_progress(c, r.id, 0.25, *r.read_at);
  }
  auto list = list_publication_summaries(root_.state);
  ASSERT_TRUE(list) << list.error().detail();
  std::vector<std::string> ids;
  for (const auto& s : *list) ids.push_back(s.id);
  // Times compare as text, latest first. "read-fine-2" precedes "read-same-new" because '.' sorts
  // above '+' after the same seconds. The two "read-same" rows share a read time, so the newer
  // creation wins. "unread-nul" is "unread-plain" plus one zero byte, and the longer text counts
  // as later. Rows with equal times, such as the "tie" and "short" pairs, fall back to ascending
  // id.
  EXPECT_EQ(ids, (std::vector<std::string>{"read-late", "read-short-a", "read-short-b", "read-fine-2", "read-fine-1",
                                           "read-same-new", "read-same-old", "read-early", "unread-new", "unread-tie-a",
                                           "unread-tie-b", "unread-nul", "unread-plain", "unread-fine-2",
                                           "unread-fine-1", "unread-old"}));
  // The last record is "unread-old": without a progress row it reads as progress 0 and no opening
  // time. The first one shows that the half second in the stored time comes back unchanged.
  const auto& unread = list->back();
  EXPECT_EQ(unread.progress, 0.0);
  EXPECT_FALSE(unread.last_opened_at);
  EXPECT_EQ(list->front().last_opened_at, "2026-04-01T00:00:00.5+00:00");
  EXPECT_EQ(list->front().progress, 0.25);
}

// Opening a book in the reader makes it read recently without a new place: the listing (records, single read and
// JSON alike) orders it by the later of its position's time and its opening, and the position, its time and the
// sync queue stay as they were. A book opened and never moved counts as read, with progress 0.
TEST_F(db_publications, an_opened_book_rises_in_the_recent_order_without_a_new_position) {
  auto c = db();
  add_publication(c, {.id = "moved-last", .created_at = "2026-01-01T00:00:00+00:00"});
  add_publication(c, {.id = "reopened", .created_at = "2026-01-01T00:00:00+00:00"});
  add_publication(c, {.id = "opened-unmoved", .created_at = "2026-01-01T00:00:00+00:00"});
  add_publication(c, {.id = "never-opened", .created_at = "2026-06-01T00:00:00+00:00"});
  add_progress(c, "reopened", 0.4, "2026-02-01T00:00:00+00:00");
  add_progress(c, "moved-last", 0.7, "2026-03-01T00:00:00+00:00");
  // Counted after the positions are written and before the openings, so any difference at the end
  // could come only from `mark_publication_opened`.
  const auto outbox_before = test::query_int(c, "SELECT count(*) FROM reader_sync_outbox");

  const auto& path = root_.state.database_path;
  // "reopened" has a position from February and an opening in April, so April decides and it
  // passes "moved-last", whose position is from March 1.
  ASSERT_TRUE(mark_publication_opened(path, "reopened", "2026-04-01T00:00:00+00:00"));
  ASSERT_TRUE(mark_publication_opened(path, "opened-unmoved", "2026-03-15T00:00:00+00:00"));
  // An earlier opening time (a clock set back) never moves a book down.
  ASSERT_TRUE(mark_publication_opened(path, "reopened", "2026-01-15T00:00:00+00:00"));

  std::vector<PublicationSummary> list;
  std::vector<std::string> ids;
  ASSERT_NO_FATAL_FAILURE(list_checked_against_the_other_reads(list, ids));
  // The deciding times are April 1, March 15 and March 1. "never-opened" comes last although it
  // was created months after the others.
  EXPECT_EQ(ids, (std::vector<std::string>{"reopened", "opened-unmoved", "moved-last", "never-opened"}));
  EXPECT_EQ(list[0].last_opened_at, "2026-04-01T00:00:00+00:00");
  EXPECT_EQ(list[0].progress, 0.4);
  EXPECT_EQ(list[1].last_opened_at, "2026-03-15T00:00:00+00:00");
  EXPECT_EQ(list[1].progress, 0.0);
  EXPECT_FALSE(list[3].last_opened_at);

  // The listing reports April 1 for this book while the stored position still carries February 1:
  // the opening time is kept apart from the position's time.
  auto kept = get_reading_progress(path, "reopened");
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->updated_at, "2026-02-01T00:00:00+00:00");
  // Marking a book as opened creates no position, so the lookup succeeds and holds none, even
  // though the listing counts the book as read.
  EXPECT_FALSE(*get_reading_progress(path, "opened-unmoved"));
  EXPECT_EQ(test::query_int(c, "SELECT count(*) FROM reader_sync_outbox"), outbox_before);
}

TEST_F(db_publications, display_names_prefer_non_empty_user_overrides) {
  auto c = db();
  struct Case {
    std::optional<std::string> user_title, author, user_author;
    std::string title, expected_title, expected_author;
  };
  // An absent override and an empty one give the same result: the stored title or author is shown.
  // A missing author without an override becomes empty text, not null.
  const std::vector<Case> cases = {
      {{}, "A", {}, "Stored", "Stored", "A"},
      {"", "A", "", "Stored", "Stored", "A"},
      {"Mine", "A", "Me", "Stored", "Mine", "Me"},
      {{}, {}, {}, "Stored", "Stored", ""},
      {" ", {}, "", "Stored", " ", ""},  // only the empty text falls back; trimming happens when the user saves
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& k = cases[i];
    const std::string id = "display-" + std::to_string(i * 10 + 1000);
    add_publication(c, {.id = id, .title = k.title, .author = k.author, .user_title = k.user_title,
                        .user_author = k.user_author});
    auto s = summary(id);
    EXPECT_EQ(s.title, k.expected_title) << i;
    EXPECT_EQ(s.author, k.expected_author) << i;
  }
}

TEST(db_publications_names, fallback_file_names_trim_the_title_and_add_the_format_extension) {
  // White space and dots are stripped from both ends of the title, then the extension is added in
  // lower case: "  Notes on Rain.. " with "epub" gives "Notes on Rain.epub". The format matches in
  // any ASCII case. "DIR" and "FBZ" add no extension, and a title made up of dots and spaces
  // leaves just ".pdf".
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"  Notes on Rain.. ", "epub", "Notes on Rain.epub"},
      {"  Notes on Rain.. ", "DIR", "Notes on Rain"},
      {". . .", "PDF", ".pdf"},
      {"\u3000Title\u00a0", "Azw3", "Title.azw3"},  // Unicode white space
      {"Book", "txt", "Book.txt"},
      {"Book", "MOBI", "Book.mobi"},
      {"Book", "AZW", "Book.azw"},
      {"Book", "fb2", "Book.fb2"},
      {"Book", "CBZ", "Book.cbz"},
      {"Book", "zip", "Book.zip"},
      {"Book", "FBZ", "Book"},
      {"Book", "ＥＰＵＢ", "Book"},  // only ASCII letters are upper-cased
  };
  for (const auto& [title, format, expected] : cases)
    EXPECT_EQ(fallback_source_file_name(title, format), expected) << title << " / " << format;
}

TEST_F(db_publications, a_missing_source_file_name_falls_back_to_the_display_title) {
  auto c = db();
  // The name is built from the title on display, so the user's title is used and the stored "x" is
  // not.
  add_publication(c, {.id = "a", .format = "epub", .title = "x", .user_title = "  Notes on Rain.. "});
  // A stored file name is handed out as it is, with its upper-case extension and without trimming
  // or rebuilding.
  add_publication(c, {.id = "b", .source_file_name = std::string("original name.EPUB")});
  EXPECT_EQ(summary("a").source_file_name, "Notes on Rain.epub");
  EXPECT_EQ(summary("b").source_file_name, "original name.EPUB");
}

TEST_F(db_publications, shelf_ids_hold_live_memberships_of_live_shelves_oldest_first) {
  auto c = db();
  add_publication(c, {.id = "p"});
  add_publication(c, {.id = "lonely"});
  add_shelf(c, "s-late");
  add_shelf(c, "s-early");
  // "s-gone" is a deleted shelf with a live membership and "s-left" a live shelf with a deleted
  // membership. Both memberships carry the earliest date, so if either flag were ignored the shelf
  // would appear at the front of the list.
  add_shelf(c, "s-gone", /*deleted=*/true);
  add_shelf(c, "s-left");
  // The later membership is inserted first, so the expected order can only come from `created_at`.
  add_membership(c, "p", "s-late", "2026-02-02T00:00:00+00:00");
  add_membership(c, "p", "s-early", "2026-02-01T00:00:00+00:00");
  add_membership(c, "p", "s-gone", "2026-01-01T00:00:00+00:00");
  add_membership(c, "p", "s-left", "2026-01-01T00:00:00+00:00", /*deleted=*/true);
  const std::vector<std::string> expected = {"s-early", "s-late"};
  EXPECT_EQ(summary("p").shelf_ids, expected);
  EXPECT_TRUE(summary("lonely").shelf_ids.empty());
  // The listing collects shelf ids in its own way, so the same expectation is checked there too,
  // including the empty list for a book on no shelf.
  auto list = list_publication_summaries(root_.state);
  ASSERT_TRUE(list);
  for (const auto& s : *list) EXPECT_EQ(s.shelf_ids, s.id == "p" ? expected : std::vector<std::string>{}) << s.id;
}

TEST_F(db_publications, stored_paths_are_joined_under_the_data_root_and_unsafe_ones_are_never_handed_out) {
  auto c = db();
  const auto& root = root_.state.data_root;
  add_publication(c, {.id = "plain", .cover_relative_path = std::string("library/h/cover.jpg"),
                      .managed_relative_path = "library/h/source.epub"});
  // Stored backslashes count as separators: "library\w\cover.jpg" has to come out as
  // library/w/cover.jpg under the data root.
  add_publication(c, {.id = "windows", .cover_relative_path = std::string("library\\w\\cover.jpg"),
                      .managed_relative_path = "library\\w\\source.epub"});
  add_publication(c, {.id = "no-cover"});
  // Covers both absolute forms, a leading slash and a drive letter. The drive letter must be
  // refused on a platform where it would otherwise pass as an ordinary relative name.
  add_publication(c, {.id = "absolute", .cover_relative_path = std::string("/etc/passwd"),
                      .managed_relative_path = "C:\\books\\source.epub"});
  // "library/../.." goes one level down and two up, so it ends above the data root although it
  // starts with "library".
  add_publication(c, {.id = "climbing", .cover_relative_path = std::string("library/../../cover.jpg"),
                      .managed_relative_path = "library\\..\\..\\source.epub"});
  EXPECT_EQ(summary("plain").cover_path, root / "library/h/cover.jpg");
  EXPECT_EQ(summary("plain").source_path, root / "library/h/source.epub");
  EXPECT_EQ(summary("windows").cover_path, root / "library/w/cover.jpg");
  EXPECT_EQ(summary("windows").source_path, root / "library/w/source.epub");
  EXPECT_FALSE(summary("no-cover").cover_path);
  // A refused path does not fail the record: the cover reads as none and the source path as empty,
  // and the book can still be read.
  for (const char* id : {"absolute", "climbing"}) {
    EXPECT_FALSE(summary(id).cover_path) << id;
    EXPECT_TRUE(summary(id).source_path.empty()) << id;
  }
  auto source = get_managed_source_path(root_.state, "windows");
  ASSERT_TRUE(source);
  EXPECT_EQ(*source, root / "library/w/source.epub");
  // The direct lookup has no record in which to leave the path empty, so it reports an error for
  // the same row.
  EXPECT_FALSE(get_managed_source_path(root_.state, "climbing"));
}

TEST_F(db_publications, the_record_serialises_with_its_keys_in_fixed_order) {
  auto c = db();
  // The absent author and file name are deliberate inputs: the text below expects "" for the
  // author and "T.epub", built from the title and the format, for the file name.
  add_publication(c, {.id = "p", .title = "T", .author = {}, .cover_source = "UNKNOWN", .page_count = 12,
                      .created_at = "2026-01-01T00:00:00+00:00", .managed_relative_path = "library/h/source.epub"});
  // A whole progression must be written as 1 and not as 1.0, which the expected text fixes.
  add_progress(c, "p", 1, "2026-02-01T00:00:00+00:00");
  add_shelf(c, "s");
  add_membership(c, "p", "s", "2026-01-05T00:00:00+00:00");
  const std::string root = root_.state.data_root.string();
  // The expectation is raw text because the order of the keys is part of the form, and a
  // comparison of parsed objects would not notice a change in it.
  std::string expected =
      "{\"id\":\"p\",\"kind\":\"ebook\",\"format\":\"EPUB\",\"title\":\"T\",\"author\":\"\",\"progress\":1,"
      "\"coverPath\":null,\"coverSource\":\"UNKNOWN\",\"sourcePath\":\"";
  expected.append(root);
  expected.append("/library/h/source.epub\",\"sourceFileName\":\"T.epub\",\"pageCount\":12,"
                  "\"createdAt\":\"2026-01-01T00:00:00+00:00\",\"lastOpenedAt\":\"2026-02-01T00:00:00+00:00\","
                  "\"shelfIds\":[\"s\"],\"fileUnavailable\":false}");
  EXPECT_EQ(write_record_text(summary("p")), expected);
  add_publication(c, {.id = "q", .page_count = {}});
  // An absent page count keeps its key with a null value. Reading it through `at` makes a dropped
  // key fail as well.
  EXPECT_EQ(write_record(summary("q")).as_object().at("pageCount"), nullptr);
}

TEST_F(db_publications, unknown_ids_read_as_none_but_fail_the_source_path_lookup) {
  // An unknown id is an ordinary answer for the summary: the call succeeds and holds no record.
  // The path lookup below treats the same id as an error with the no-rows text.
  auto s = get_publication_summary(root_.state, "missing");
  ASSERT_TRUE(s);
  EXPECT_FALSE(*s);
  auto path = get_managed_source_path(root_.state, "missing");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().detail(), NO_ROWS_TEXT);
}

TEST_F(db_publications, a_malformed_row_fails_the_whole_listing) {
  auto c = db();
  add_publication(c, {.id = "good"});
  // 1 << 33 is 8589934592, which fits the database's 64-bit integer column but not a 32-bit page
  // count. The insert succeeds and the read has to reject the value.
  add_publication(c, {.id = "huge", .page_count = std::int64_t{1} << 33});
  auto list = list_publication_summaries(root_.state);
  // One bad row makes the whole call fail with a database error; it is neither skipped nor cut
  // down to a smaller number, and "good" is not returned alone. The JSON form has to report the
  // same kind of error.
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().kind(), LibraryError::Kind::Database);
  auto text = list_publication_summaries_json(root_.state);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind(), LibraryError::Kind::Database);
}

// The whole-library read joins in memory what the single read joins in SQL: both must give the same records, and the
// listing command's JSON must be the text of exactly those records in that order.
TEST_F(db_publications, the_listing_gives_the_single_reads_records_and_its_json_is_their_text) {
  auto c = db();
  add_shelf(c, "s1");
  add_shelf(c, "s2");
  add_publication(c, {.id = "plain", .cover_relative_path = std::string("library/h/cover.jpg"),
                      .managed_relative_path = "library/h/source.epub"});
  add_publication(c, {.id = "twin", .asset_id = std::string("asset-plain")});  // shares the stored file
  // The title holds a quote, which JSON must escape, and the byte 0xFF, which is not valid UTF-8.
  // The listing's JSON and the record writer have to treat both alike. Neither of the stored paths
  // may be handed out.
  add_publication(c, {.id = "climbing", .title = "Ti\"tle\xFF", .author = {},
                      .cover_relative_path = std::string("../cover.jpg"), .managed_relative_path = "/abs/source.epub"});
  add_publication(c, {.id = "comic", .publication_type = "comic", .format = "DIR", .user_title = "Mine",
                      .page_count = 180, .source_file_name = std::string("named.cbz")});
  add_progress(c, "plain", 0.5, "2026-03-01T00:00:00+00:00");
  add_progress(c, "comic", 1, "2026-04-01T00:00:00+00:00");
  // The memberships of "plain" are added latest first, so the expected s1, s2 shows that the
  // in-memory join sorts them by time.
  add_membership(c, "plain", "s2", "2026-02-02T00:00:00+00:00");
  add_membership(c, "plain", "s1", "2026-02-01T00:00:00+00:00");
  add_membership(c, "comic", "s1", "2026-02-01T00:00:00+00:00");
  // A publication whose stored file row is gone (possible only with the foreign keys off) is not listed.
  test::exec(c, "PRAGMA foreign_keys = OFF");
  add_publication(c, {.id = "orphan", .asset_id = std::string("no-such-asset")});

  std::vector<PublicationSummary> list;
  std::vector<std::string> ids;
  ASSERT_NO_FATAL_FAILURE(list_checked_against_the_other_reads(list, ids));
  // "comic" was read in April and "plain" in March. "climbing" and "twin" are unread and share the
  // default creation time, so the id decides. "orphan" is absent.
  EXPECT_EQ(ids, (std::vector<std::string>{"comic", "plain", "climbing", "twin"}));
  EXPECT_EQ(list[1].shelf_ids, (std::vector<std::string>{"s1", "s2"}));
}

TEST_F(db_publications, the_local_copy_of_a_cloud_publication_is_found_through_its_binding) {
  auto c = db();
  add_publication(c, {.id = "local"});
  test::exec(c,
             "INSERT INTO reader_publication_binding (account_id, cloud_publication_id, local_publication_id, "
             "created_at, updated_at) VALUES ('acc', 'cloud-1', 'local', 't', 't'), "
             "('acc', 'cloud-2', NULL, 't', 't')");
  // The account and the cloud id together select the binding, so another account asking for
  // "cloud-1" finds nothing. A binding without a local id and an unknown cloud id both give a
  // successful empty answer, not an error.
  EXPECT_EQ(find_local_publication_for_cloud(root_.state, "acc", "cloud-1").value(), "local");
  EXPECT_FALSE(find_local_publication_for_cloud(root_.state, "other", "cloud-1").value());
  EXPECT_FALSE(find_local_publication_for_cloud(root_.state, "acc", "cloud-2").value());  // known, not bound
  EXPECT_FALSE(find_local_publication_for_cloud(root_.state, "acc", "cloud-3").value());
}

}  // namespace
}  // namespace brelm
