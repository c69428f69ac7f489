// The start-up sweep of library folders that no row names: the folder a rolled-back import left goes; every folder
// a row names (a book, a cover elsewhere, a download in progress), one written since the cut-off, every other name
// and every link stays.
#include <gtest/gtest.h>

#include <chrono>

#include "content/library_sweep.hpp"
#include "content_fixture.hpp"
#include "db/library_database.hpp"
#include "platform/crypto.hpp"

namespace brelm {
namespace {
namespace fs = std::filesystem;

TEST(content_library_sweep, removes_only_real_hash_folders_that_no_row_names) {
  test::ContentLibrary lib;
  const auto& state = lib.state();
  const fs::path library = lib.library();
  const auto book = lib.add_book("book", "EPUB", "a book");
  // The folder of an import whose transaction was rolled back after its copy was renamed into place.
  const fs::path orphan = library / sha256_hex("rolled back");
  test::write_file(orphan / "source.epub", "copied, never recorded");
  test::write_file(orphan / "cover.jpg", "its cover");
  // Named only by a cover path, and only by a download task's expected hash.
  const fs::path cover_folder = library / sha256_hex("cover elsewhere");
  test::write_file(cover_folder / "cover-user.png", "chosen");
  const std::string downloading = sha256_hex("comic being downloaded");
  test::write_file(library / downloading / "volumes" / "part.cbz", "partial");
  {
    auto db = open_connection(state);
    ASSERT_TRUE(db->execute("UPDATE publication SET cover_relative_path = ?1 WHERE id = 'book'",
                            "library/" + sha256_hex("cover elsewhere") + "/cover-user.png"));
    ASSERT_TRUE(db->execute("INSERT INTO reader_transfer_task (task_id, account_id, cloud_publication_id, direction, "
                            "state, created_at, updated_at, expected_sha256) VALUES ('t', 'acc', 'cp', 'DOWNLOAD', "
                            "'PAUSED', 'x', 'x', ?1)",
                            downloading));
  }
  // Names no import gives, and a link with a hash name whose target lies outside.
  test::write_file(library / "keep-me" / "notes.txt", "the user's");
  test::write_file(library / ".tmpabc123" / "x", "staging, swept elsewhere");
  test::TempDir outside;
  test::write_file(outside / "precious.txt", "outside the library");
  fs::create_directory_symlink(outside.path(), library / sha256_hex("a link"));

  // What this run writes meanwhile is newer than the cut-off, and stays however unnamed it is.
  const fs::path fresh = library / sha256_hex("being written now");
  test::write_file(fresh / "source.epub", "an import of this run");
  const auto cut_off = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const fs::path& old : {orphan, cover_folder, library / downloading})
    fs::last_write_time(old, cut_off - std::chrono::hours(1));

  auto removed = remove_unnamed_library_folders(state, cut_off);
  ASSERT_TRUE(removed) << library_error_message(removed.error());
  EXPECT_EQ(*removed, 1u);
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_TRUE(fs::exists(fresh / "source.epub"));
  EXPECT_TRUE(fs::exists(book));
  EXPECT_TRUE(fs::exists(cover_folder / "cover-user.png"));
  EXPECT_TRUE(fs::exists(library / downloading / "volumes" / "part.cbz"));
  EXPECT_TRUE(fs::exists(library / "keep-me" / "notes.txt"));
  EXPECT_TRUE(fs::exists(library / ".tmpabc123" / "x"));
  EXPECT_TRUE(fs::is_symlink(library / sha256_hex("a link")));
  EXPECT_TRUE(fs::exists(outside / "precious.txt"));

  // On the next start the folder of the import that never committed goes too.
  EXPECT_EQ(remove_unnamed_library_folders(state).value(), 1u);
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(remove_unnamed_library_folders(state).value(), 0u);
}

// Stored paths written by older versions or other systems still reach their folders: the sweep reads them as the
// open does, so no spelling of a path to a readable book makes its folder look unnamed.
TEST(content_library_sweep, every_spelling_of_a_stored_path_keeps_its_folder) {
  test::ContentLibrary lib;
  const fs::path library = lib.library();
  struct Case {
    const char* seed;
    std::string (*spell)(const std::string& hash);
  };
  const Case cases[] = {
      {"doubled separator", [](const std::string& h) { return "library//" + h + "/source.epub"; }},
      {"upper-case hash", [](const std::string& h) {
         std::string upper = h;
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return "library/" + upper + "/source.epub";
       }},
      {"backslashes and dots", [](const std::string& h) { return "./library\\.\\" + h + "\\source.epub"; }},
      {"a climb that stays inside", [](const std::string& h) { return "library/x/../" + h + "/source.epub"; }},
  };
  std::vector<fs::path> kept;
  for (const auto& c : cases) {
    const std::string hash = sha256_hex(c.seed);
    test::write_file(library / hash / "source.epub", c.seed);
    lib.add_record(c.seed, "ebook", "EPUB", c.spell(hash));
    kept.push_back(library / hash / "source.epub");
  }
  const fs::path orphan = library / sha256_hex("named by nothing");
  test::write_file(orphan / "source.epub", "orphan");

  auto removed = remove_unnamed_library_folders(lib.state());
  ASSERT_TRUE(removed) << library_error_message(removed.error());
  EXPECT_EQ(*removed, 1u);
  EXPECT_FALSE(fs::exists(orphan));
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
}

}  // namespace
}  // namespace brelm
