// Import lookups: local and cloud file-name keys, the ranking of deleted-history candidates, and the managed-path
// checks (separators, LIKE wildcards in folder names, paths outside the data root).
#include <gtest/gtest.h>

#include "db/import_lookups.hpp"
#include "db/migrate_database.hpp"
#include "db/publication_fixture.hpp"
#include "db_test_support.hpp"

namespace brelm {
namespace {

using test::add_publication;

// Each test works on a freshly migrated data root. The lookups take the state, so rows written
// through a test's own connection must be committed before a lookup can see them.
class db_import_lookups : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(migrate_database(root_.state)); }
  LibraryDatabase db() { return test::open_db(root_.state.database_path); }
  // Type and format are fixed, so hash and key alone decide the match. "No candidate" and a failed
  // lookup both return nullopt, but the failure is also recorded.
  std::optional<std::string> candidate_id(const std::string& hash, const std::string& key) {
    auto r = find_deleted_history_candidate(root_.state, "ebook", "EPUB", hash, key);
    EXPECT_TRUE(r) << r.error().detail();
    if (!r || !*r) return std::nullopt;
    return (*r)->publication_id;
  }
  // One history row; `progress_at` empty means no position.
  void add_history(LibraryDatabase& c, const std::string& id, const std::string& hash, const std::string& key,
                   const std::string& progress_at, const std::string& deleted_at, const char* account = nullptr) {
    // Locator and time of the position are both set or both NULL. A null account pointer stores a
    // history row that belongs to no account.
    auto r = c.execute(
        "INSERT INTO reader_deleted_publication_history (publication_id, publication_type, format, title, author, "
        "content_hash, account_id, progress_locator_json, progress_updated_at, deleted_at, source_file_name_key) "
        "VALUES (?1, 'ebook', 'EPUB', 'T ' || ?1, 'A', ?2, ?3, ?4, ?5, ?6, ?7)",
        id, hash, account ? std::optional<std::string>(account) : std::nullopt,
        progress_at.empty() ? std::nullopt : std::optional<std::string>("{}"),
        progress_at.empty() ? std::nullopt : std::optional<std::string>(progress_at), deleted_at, key);
    ASSERT_TRUE(r) << r.error().detail();
  }
  test::DataRoot root_;
};

TEST_F(db_import_lookups, a_local_publication_is_found_by_its_key_only) {
  auto c = db();
  add_publication(c, {.id = "keyed", .source_file_name_key = std::string("book.epub")});
  add_publication(c, {.id = "unkeyed"});
  auto found = find_publication_by_file_name_key(root_.state, "book.epub");
  ASSERT_TRUE(found);
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->id, "keyed");
  EXPECT_FALSE(find_publication_by_file_name_key(root_.state, "other.epub").value());
  // An empty key finds nothing, although a publication without a key exists.
  EXPECT_FALSE(find_publication_by_file_name_key(root_.state, "").value());
}

// The three rows differ in what should hide them: one is live, one is marked deleted, one belongs
// to an inactive account. Each is asked for by its own key, so a wrong hit shows which condition
// failed.
TEST_F(db_import_lookups, the_cloud_catalogue_answers_only_for_live_entries_of_the_active_account) {
  auto c = db();
  test::add_active_account(c, "me");
  test::add_active_account(c, "other", /*active=*/false);
  test::exec(c,
             "INSERT INTO reader_cloud_publication_cache (account_id, cloud_publication_id, publication_type, format, "
             "title, author, resource_sync_policy, cloud_file_state, deleted_at, updated_at, source_file_name, "
             "source_file_name_key) VALUES "
             "('me', 'c-live', 'ebook', 'EPUB', 'Live', 'Writer', 'BOOK_FILE', 'READY', NULL, 't', 'Live.epub', 'live.epub'),"
             "('me', 'c-gone', 'ebook', 'EPUB', 'Gone', '', 'BOOK_FILE', 'READY', 't', 't', 'Gone.epub', 'gone.epub'),"
             "('other', 'c-theirs', 'ebook', 'EPUB', 'Theirs', '', 'BOOK_FILE', 'READY', NULL, 't', NULL, 'theirs.epub')");
  auto live = find_cloud_publication_by_file_name_key(root_.state, "live.epub");
  ASSERT_TRUE(live);
  ASSERT_TRUE(*live);
  const auto& s = **live;
  // The id carries the prefix "cloud:", which sets it apart from the ids of local publications.
  EXPECT_EQ(s.id, "cloud:c-live");
  EXPECT_EQ(s.title, "Live");
  EXPECT_EQ(s.author, "Writer");
  EXPECT_EQ(s.cover_source, "CLOUD_CUSTOM");
  EXPECT_EQ(s.source_file_name, "Live.epub");
  // The catalogue row has no local file behind it, so path, creation time, cover path, page count
  // and last opening stay empty.
  EXPECT_TRUE(s.source_path.empty());
  EXPECT_TRUE(s.created_at.empty());
  EXPECT_FALSE(s.cover_path || s.page_count || s.last_opened_at);
  EXPECT_FALSE(find_cloud_publication_by_file_name_key(root_.state, "gone.epub").value());
  EXPECT_FALSE(find_cloud_publication_by_file_name_key(root_.state, "theirs.epub").value());
  // Without an active account, even the entry found above is hidden.
  test::exec(c, "UPDATE reader_account_cache SET is_active = 0");
  EXPECT_FALSE(find_cloud_publication_by_file_name_key(root_.state, "live.epub").value());
}

TEST_F(db_import_lookups, history_is_offered_only_when_it_keeps_something_worth_restoring) {
  auto c = db();
  const std::string hash(64, 'a');
  // The stored hash differs from the one searched for, so this row can match by file name only. It
  // has no position, notes, statistic or activity, and a match by name needs at least one of
  // these.
  add_history(c, "bare", std::string(64, 'b'), "book.epub", "", "2026-01-01T00:00:00+00:00");
  EXPECT_FALSE(candidate_id(hash, "book.epub"));
  // Deleted notes are nothing to restore.
  test::exec(c, "INSERT INTO reader_note (id, publication_id, publication_type, format, publication_title, "
                "annotation_kind, target_kind, locator_json, color, created_at, updated_at, is_deleted) VALUES "
                "('dead', 'bare', 'ebook', 'EPUB', 'T', 'note', 'text', '{}', 'yellow', 't', 't', 1)");
  EXPECT_FALSE(candidate_id(hash, "book.epub"));
  // Each statement adds one kind of data that makes a match by name worth offering: a live note,
  // reading time, or an activity component.
  for (const char* fill :
       {"INSERT INTO reader_note (id, publication_id, publication_type, format, publication_title, annotation_kind, "
        "target_kind, locator_json, color, created_at, updated_at) VALUES ('live', 'bare', 'ebook', 'EPUB', 'T', "
        "'note', 'text', '{}', 'yellow', 't', 't')",
        "INSERT INTO reading_statistic (publication_id, publication_type, format, title, total_seconds, first_read_at, "
        "last_read_at) VALUES ('bare', 'ebook', 'EPUB', 'T', 90, 't', 't')",
        "INSERT INTO reader_activity_local_component (publication_id, device_id, activity_date, updated_at) "
        "VALUES ('bare', 'd', '2026-01-01', 't')"}) {
    // Clears what the previous round added, so each kind has to qualify alone. The deleted note
    // stays in place.
    test::exec(c, "DELETE FROM reader_note WHERE id = 'live'; DELETE FROM reading_statistic; "
                  "DELETE FROM reader_activity_local_component;");
    test::exec(c, fill);
    EXPECT_EQ(candidate_id(hash, "book.epub"), "bare") << fill;
  }
  auto full = find_deleted_history_candidate(root_.state, "ebook", "EPUB", hash, "book.epub").value();
  ASSERT_TRUE(full);
  EXPECT_EQ(full->match_kind, "FILE_NAME");
  EXPECT_EQ(full->total_reading_seconds, 0u);  // only the component is left from the loop
  // The row is bare again, so the next lookup can succeed through the hash alone; its key "x"
  // matches nothing.
  test::exec(c, "DELETE FROM reader_activity_local_component");

  // The same file by hash is always worth offering, even bare.
  auto by_hash = find_deleted_history_candidate(root_.state, "ebook", "EPUB", std::string(64, 'b'), "x").value();
  ASSERT_TRUE(by_hash);
  EXPECT_EQ(by_hash->match_kind, "CONTENT_HASH");
  EXPECT_FALSE(by_hash->has_progress);
  // The deleted note is still stored but not counted.
  EXPECT_EQ(by_hash->note_count, 0u);
  // Another type or format never matches.
  EXPECT_FALSE(find_deleted_history_candidate(root_.state, "ebook", "PDF", std::string(64, 'b'), "x").value());
}

// Rows are added one at a time and, apart from "hash-newer", each is expected to beat those before
// it. Every step thus tests one rank: hash before name, then position time, then deletion time.
TEST_F(db_import_lookups, hash_matches_rank_first_then_the_latest_position_then_the_latest_deletion) {
  auto c = db();
  const std::string hash(64, 'a');
  add_history(c, "name-newest", std::string(64, 'n'), "book.epub", "2026-09-01T00:00:00+00:00", "2026-01-01T00:00:00+00:00");
  // It has no position, yet it beats a name match whose position is from September, because the
  // hash ranks first.
  add_history(c, "hash-no-position", hash, "x", "", "2026-12-01T00:00:00+00:00");
  EXPECT_EQ(candidate_id(hash, "book.epub"), "hash-no-position");
  // Positions compare as times, whatever their text form.
  add_history(c, "hash-older", hash, "x", "2026-03-01 10:00:00", "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(candidate_id(hash, "book.epub"), "hash-older");
  // Compared as text, "T11:00:00+01:00" would come after the 10:30 of the next row and win; as a
  // time it is half an hour earlier.
  add_history(c, "hash-newer", hash, "x", "2026-03-01T11:00:00+01:00", "2026-01-01T00:00:00+00:00");  // 10:00 UTC
  add_history(c, "hash-newest", hash, "x", "2026-03-01T10:30:00+00:00", "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(candidate_id(hash, "book.epub"), "hash-newest");
  // It ties with "hash-newest" on the position, so the later deletion decides, 1 February against
  // 1 January.
  add_history(c, "hash-newest-later-deletion", hash, "x", "2026-03-01T10:30:00+00:00", "2026-02-01T00:00:00+00:00");
  EXPECT_EQ(candidate_id(hash, "book.epub"), "hash-newest-later-deletion");
}

TEST_F(db_import_lookups, history_of_another_account_is_hidden_and_history_without_one_is_offered_to_all) {
  auto c = db();
  const std::string hash(64, 'a');
  // This row has a position and would outrank "nobodys" if it were visible, so the results below
  // depend on the account filter and not on the ranking.
  add_history(c, "theirs", hash, "x", "2026-05-01T00:00:00+00:00", "2026-01-01T00:00:00+00:00", "other");
  add_history(c, "nobodys", hash, "x", "", "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(candidate_id(hash, "x"), "nobodys");
  test::add_active_account(c, "me");
  EXPECT_EQ(candidate_id(hash, "x"), "nobodys");
  // Renaming the active account to "other" makes the hidden row visible, and its position now puts
  // it first.
  test::exec(c, "UPDATE reader_account_cache SET account_id = 'other'");
  EXPECT_EQ(candidate_id(hash, "x"), "theirs");
}

// A stored path may use either separator, as these two rows do, and the query path must match
// both.
TEST_F(db_import_lookups, managed_paths_match_with_either_separator_and_outside_paths_are_refused) {
  auto c = db();
  const auto& root = root_.state.data_root;
  add_publication(c, {.id = "win", .managed_relative_path = "library\\aa\\source.epub"});
  add_publication(c, {.id = "unix", .managed_relative_path = "library/bb/source.epub"});
  // "." and ".." are resolved before the comparison, so "library/cc/../bb/source.epub" finds the
  // file in bb. The folder itself is not referenced, although a file in it is.
  const std::vector<std::pair<std::filesystem::path, bool>> cases = {
      {root / "library/aa/source.epub", true},
      {root / "library/bb/source.epub", true},
      {root / "library/bb/./source.epub", true},
      {root / "library/cc/../bb/source.epub", true},
      {root / "library/bb/other.epub", false},
      {root / "library/bb", false},
  };
  for (const auto& [path, expected] : cases)
    EXPECT_EQ(is_managed_path_referenced(root_.state, path).value(), expected) << path;
  // These paths must give an error and not a plain "false". The second starts with the data root
  // but leaves it through "..", the fourth is relative, and "Brelm-Reader2" shares the root's name
  // as a mere text prefix, so the comparison has to respect path parts.
  for (const auto& outside : {root.parent_path() / "x.epub", root / "library/../../x.epub", root,
                              std::filesystem::path("library/bb/source.epub"), root.parent_path() / "Brelm-Reader2/x"}) {
    auto r = is_managed_path_referenced(root_.state, outside);
    ASSERT_FALSE(r) << outside;
    EXPECT_EQ(r.error().detail(), MANAGED_FILE_OUTSIDE_DATA_ROOT);
  }
}

TEST_F(db_import_lookups, a_folder_is_shared_only_by_files_of_other_assets_strictly_inside_it) {
  auto c = db();
  const auto& root = root_.state.data_root;
  // The folder name contains "_", which LIKE would read as any one character. Together with "axb"
  // below it shows whether the name is escaped.
  add_publication(c, {.id = "mine", .managed_relative_path = "library/a_b/source.epub"});
  // A second publication of the same asset does not make the folder shared; otherwise the first
  // case below would be true.
  add_publication(c, {.id = "twin", .asset_id = std::string("asset-mine")});  // same file, same asset
  add_publication(c, {.id = "wild", .managed_relative_path = "library/axb/source.epub"});
  add_publication(c, {.id = "pct", .managed_relative_path = "library\\50%\\source.epub"});
  add_publication(c, {.id = "sibling", .managed_relative_path = "library/folder"});
  add_publication(c, {.id = "upper", .managed_relative_path = "library/CASE/source.epub"});
  struct Case {
    std::string publication, folder;
    bool expected;
  };
  // Each row asks whether a file of an asset other than the publication's own lies in the folder.
  // "library/5" must not match "library\50%\source.epub", so the folder name has to end at a
  // separator. For an unknown publication the answer is false.
  const std::vector<Case> cases = {
      {"mine", "library/a_b", false},   // only its own asset lies there; "_" is no wildcard for "axb"
      {"wild", "library/a_b", true},    // the other asset in a_b
      {"mine", "library/a%b", false},
      {"mine", "library/50%", true},    // stored with "\"
      {"mine", "library/5", false},
      {"mine", "library/folder", false},  // a file named like the folder is not inside it
      {"mine", "library/case", true},   // LIKE ignores ASCII case
      {"missing", "library/a_b", false},
  };
  for (const auto& k : cases)
    EXPECT_EQ(is_managed_path_shared(root_.state, k.publication, root / k.folder).value(), k.expected)
        << k.publication << " " << k.folder;
  // A folder outside the data root is an error with its own text, different from the one for files
  // above.
  auto r = is_managed_path_shared(root_.state, "mine", root.parent_path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail(), RESOURCE_PATH_INVALID);
  // The result itself is tested here, not its value, so this expects an error and not the answer
  // "not shared".
  EXPECT_FALSE(is_managed_path_shared(root_.state, "mine", root));  // never the data root itself
}

}  // namespace
}  // namespace brelm
