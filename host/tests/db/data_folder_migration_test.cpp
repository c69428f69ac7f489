// The data-folder move between real folders: what is copied, that nothing in the data root is ever overwritten,
// that only empty folders leave the older folder, and how the database's companion files travel.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "db/data_folder_migration.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Runs the folder move on real trees in a temporary folder and reads the files back. The older
// folder and the data root are siblings under the same local folder, and a successful move returns
// the path of the data root. Tests fill one or both sides first, with contents that tell which
// side a file came from. The move copies files rather than taking them away, so both sides are
// checked afterwards.
class db_data_folder : public ::testing::Test {
 protected:
  fs::path local() const { return dir_ / "local"; }
  fs::path older() const { return dir_ / "local" / "com.brelm.reader"; }
  fs::path root() const { return dir_ / "local" / "Brelm-Reader"; }
  // For tests that expect success. A failure is recorded with its detail and yields an empty path,
  // but the calling test carries on.
  fs::path migrate() {
    auto moved = migrate_data_folder(local(), older());
    EXPECT_TRUE(moved) << (moved ? "" : moved.error().detail());
    return moved ? *moved : fs::path{};
  }
  test::TempDir dir_{"move"};
};

// The test makes no folder beforehand, so the move has to cope with a missing source and create
// the data root itself.
TEST_F(db_data_folder, without_an_older_folder_only_the_data_root_is_made) {
  EXPECT_EQ(migrate(), root());
  EXPECT_TRUE(fs::is_directory(root()));
  EXPECT_TRUE(fs::is_empty(root()));
}

TEST_F(db_data_folder, an_older_folder_equal_to_the_data_root_is_left_alone) {
  fs::create_directories(root() / "reader-notes");
  // The "." makes this path differ from root() when the two are compared as fs::path, though both
  // name the same folder. A plain comparison would miss the match.
  auto moved = migrate_data_folder(local(), local() / "." / "Brelm-Reader");
  ASSERT_TRUE(moved);
  EXPECT_TRUE(fs::is_directory(root() / "reader-notes"));  // not taken for an empty source and removed
}

TEST_F(db_data_folder, copies_what_the_data_root_lacks_once_and_removes_only_empty_source_folders) {
  write_file(older() / "reader.sqlite3", "db");
  // Only one companion file exists. The missing -shm must neither fail the move nor appear in the
  // data root.
  write_file(older() / "reader.sqlite3-wal", "wal");
  write_file(older() / "library" / "h1" / "book.epub", "book");
  write_file(older() / "reading-statistics" / "covers" / "c.png", "png");
  fs::create_directories(older() / "reader-notes" / "images");
  fs::create_directories(older() / "library" / "empty");
  write_file(older() / "cloud-covers" / "x.jpg", "not copied");

  EXPECT_EQ(migrate(), root());
  EXPECT_EQ(read_file(root() / "reader.sqlite3"), "db");
  EXPECT_EQ(read_file(root() / "reader.sqlite3-wal"), "wal");
  EXPECT_FALSE(fs::exists(root() / "reader.sqlite3-shm"));
  EXPECT_EQ(read_file(root() / "library" / "h1" / "book.epub"), "book");
  EXPECT_EQ(read_file(root() / "reading-statistics" / "covers" / "c.png"), "png");
  EXPECT_TRUE(fs::is_directory(root() / "reader-notes" / "images"));
  // Empty folders are recreated in the data root even though they are then removed from the
  // source.
  EXPECT_TRUE(fs::is_directory(root() / "library" / "empty"));
  EXPECT_FALSE(fs::exists(root() / "cloud-covers"));
  // Empty folders left the older folder at every depth; everything else stays where it was.
  EXPECT_FALSE(fs::exists(older() / "reader-notes"));
  EXPECT_FALSE(fs::exists(older() / "library" / "empty"));
  EXPECT_EQ(read_file(older() / "library" / "h1" / "book.epub"), "book");
  EXPECT_EQ(read_file(older() / "reader.sqlite3"), "db");

  // A second start copies nothing, even where the older copy changed.
  write_file(older() / "library" / "h1" / "book.epub", "newer and longer");
  // The new contents differ in length and are written later, so a copy decided by size or time
  // would replace the first one and be caught here.
  write_file(older() / "reader.sqlite3", "newer db");
  migrate();
  EXPECT_EQ(read_file(root() / "library" / "h1" / "book.epub"), "book");
  EXPECT_EQ(read_file(root() / "reader.sqlite3"), "db");
  // No file with a temporary name may remain after either run.
  for (const auto& entry : fs::recursive_directory_iterator(root())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

// Companions follow the database file: they are copied only along with it, not because they are
// missing on their own. Library files are decided one by one, so h2 arrives although the library
// folder and h1 already exist.
TEST_F(db_data_folder, an_existing_database_keeps_its_own_companions_and_files) {
  write_file(root() / "reader.sqlite3", "mine");
  write_file(root() / "library" / "h1" / "book.epub", "mine too");
  write_file(older() / "reader.sqlite3", "older");
  write_file(older() / "reader.sqlite3-wal", "older log");
  write_file(older() / "reader.sqlite3-shm", "older index");
  write_file(older() / "library" / "h1" / "book.epub", "older book");
  write_file(older() / "library" / "h2" / "other.epub", "other");
  migrate();
  EXPECT_EQ(read_file(root() / "reader.sqlite3"), "mine");
  EXPECT_FALSE(fs::exists(root() / "reader.sqlite3-wal"));  // a foreign log would be replayed into our database
  EXPECT_FALSE(fs::exists(root() / "reader.sqlite3-shm"));
  EXPECT_EQ(read_file(root() / "library" / "h1" / "book.epub"), "mine too");
  EXPECT_EQ(read_file(root() / "library" / "h2" / "other.epub"), "other");
}

TEST_F(db_data_folder, links_to_files_are_followed_and_links_to_folders_are_skipped) {
  write_file(dir_ / "outside" / "secret.txt", "outside");
  write_file(dir_ / "outside-file.epub", "linked book");
  fs::create_directories(older() / "library");
  // Following this link would bring in files from outside the older folder.
  fs::create_directory_symlink(dir_ / "outside", older() / "library" / "folder-link");
  fs::create_symlink(dir_ / "outside-file.epub", older() / "library" / "book.epub");
  migrate();
  EXPECT_FALSE(fs::exists(root() / "library" / "folder-link"));
  EXPECT_EQ(read_file(root() / "library" / "book.epub"), "linked book");
  // The copy holds the contents itself, so it does not depend on the link's target staying in
  // place.
  EXPECT_FALSE(fs::is_symlink(root() / "library" / "book.epub"));
}

TEST_F(db_data_folder, a_file_that_cannot_be_copied_fails_and_what_was_copied_stays) {
  // A named pipe stands for the unreadable file: it cannot be copied whoever runs the test, root included.
  write_file(older() / "reader.sqlite3", "db");
  fs::create_directories(older() / "library");
  ASSERT_EQ(mkfifo((older() / "library" / "stuck.epub").c_str(), 0600), 0);
  auto moved = migrate_data_folder(local(), older());
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().kind(), LibraryError::Kind::Io);
  // There is no rollback across files: the database copied before the failure stays, and since
  // existing files are not overwritten, a later run would keep it.
  EXPECT_EQ(read_file(root() / "reader.sqlite3"), "db");
  EXPECT_FALSE(fs::exists(root() / "library" / "stuck.epub"));
  // The library folder was already made when the copy failed, but it holds no entry at all, so no
  // partial or temporary file is left either. Were the folder missing, the iterator would throw.
  EXPECT_EQ(std::distance(fs::directory_iterator(root() / "library"), fs::directory_iterator()), 0);
}

}  // namespace
}  // namespace brelm
