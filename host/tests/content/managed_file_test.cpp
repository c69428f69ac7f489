// Chunked access to the managed book file: the size and chunk bounds, the 512 MiB ceiling, paths that leave the
// library folder, and the fingerprint.
#include <gtest/gtest.h>

#include "content/managed_file.hpp"
#include "content_fixture.hpp"

namespace brelm {
namespace {
namespace fs = std::filesystem;

LibraryError limit(const char* text) { return LibraryError::archive_limit(text); }

TEST(managed_file, chunks_of_a_one_byte_file_at_the_edges) {
  test::ContentLibrary lib;
  lib.add_book("b1", "MOBI", "Z");
  auto size = resolve_managed_book_file(lib.state(), "b1");
  ASSERT_TRUE(size) << library_error_message(size.error());
  EXPECT_EQ(size->size_bytes, 1u);
  EXPECT_EQ(read_managed_file_chunk(lib.state(), "b1", 0, MANAGED_FILE_CHUNK_MAX_BYTES).value(), "Z");
  EXPECT_EQ(read_managed_file_chunk(lib.state(), "b1", 1, 1).value(), "");
  EXPECT_EQ(read_managed_file_chunk(lib.state(), "b1", 2, 1).error(), limit(CHUNK_OFFSET_OUT_OF_RANGE));
}

TEST(managed_file, chunk_length_is_checked_before_the_publication) {
  test::ContentLibrary lib;
  lib.add_book("b1", "FB2", std::string(5 * 1024 * 1024, 'a') + "end");
  for (std::uint64_t bad : {std::uint64_t{0}, MANAGED_FILE_CHUNK_MAX_BYTES + 1}) {
    EXPECT_EQ(read_managed_file_chunk(lib.state(), "nobody", 0, bad).error(), limit(CHUNK_LENGTH_INVALID));
    EXPECT_EQ(read_managed_file_chunk(lib.state(), "b1", 0, bad).error(), limit(CHUNK_LENGTH_INVALID));
  }
  auto full = read_managed_file_chunk(lib.state(), "b1", 0, MANAGED_FILE_CHUNK_MAX_BYTES);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size(), MANAGED_FILE_CHUNK_MAX_BYTES);
  // The last chunk is cut at the end of the file.
  auto last = read_managed_file_chunk(lib.state(), "b1", 5 * 1024 * 1024, MANAGED_FILE_CHUNK_MAX_BYTES);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, "end");
  EXPECT_EQ(read_managed_file_chunk(lib.state(), "nobody", 0, 1).error(),
            LibraryError::other(PUBLICATION_NOT_IN_LIBRARY));
}

TEST(managed_file, files_are_served_from_one_byte_up_to_512_mib) {
  test::ContentLibrary lib;
  auto at_limit = lib.add_book("big", "PDF", "");
  test::write_sparse(at_limit, MANAGED_FILE_MAX_BYTES);
  auto tail = read_managed_file_chunk(lib.state(), "big", MANAGED_FILE_MAX_BYTES - 1, 4);
  ASSERT_TRUE(tail) << library_error_message(tail.error());
  EXPECT_EQ(*tail, std::string(1, '\0'));

  auto over = lib.add_book("over", "PDF", "");
  test::write_sparse(over, MANAGED_FILE_MAX_BYTES + 1);
  lib.add_book("empty", "PDF", "");
  for (const char* id : {"over", "empty"}) {
    EXPECT_EQ(resolve_managed_book_file(lib.state(), id).error(), limit(MANAGED_FILE_SIZE_INVALID)) << id;
    EXPECT_EQ(fingerprint_managed_file(lib.state(), id).error(), limit(MANAGED_FILE_SIZE_INVALID)) << id;
    EXPECT_EQ(read_managed_file_chunk(lib.state(), id, 0, 1).error(), limit(MANAGED_FILE_SIZE_INVALID)) << id;
  }
}

TEST(managed_file, paths_that_leave_the_library_folder_are_refused) {
  test::ContentLibrary lib;
  test::TempDir outside;
  test::write_file(outside / "secret.txt", "do not read");
  // A link inside the library that points out of it.
  fs::create_directories(lib.library() / "linked");
  fs::create_symlink(outside / "secret.txt", lib.library() / "linked" / "source.txt");
  lib.add_record("link", "ebook", "TXT", "library/linked/source.txt");
  // A whole publication folder that is a link to a folder outside.
  fs::create_directory_symlink(outside.path(), lib.library() / "folderlink");
  lib.add_record("folderlink", "ebook", "TXT", "library/folderlink/secret.txt");
  // A folder where the file should be, and a file outside the library folder but in the data root.
  fs::create_directories(lib.library() / "dir" / "source.txt");
  lib.add_record("dir", "ebook", "TXT", "library/dir/source.txt");
  test::write_file(lib.state().data_root / "elsewhere" / "source.txt", "x");
  lib.add_record("elsewhere", "ebook", "TXT", "elsewhere/source.txt");
  for (const char* id : {"link", "folderlink", "dir", "elsewhere"}) {
    auto r = read_managed_file_chunk(lib.state(), id, 0, 4);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), LibraryError::other(MANAGED_FILE_PATH_INVALID)) << id;
  }
  // A file that does not exist fails when its path is resolved.
  lib.add_record("gone", "ebook", "TXT", "library/gone/source.txt");
  EXPECT_EQ(resolve_managed_book_file(lib.state(), "gone").error().kind(), LibraryError::Kind::Io);
}

TEST(managed_file, the_fingerprint_follows_the_file) {
  test::ContentLibrary lib;
  auto path = lib.add_book("b1", "AZW3", "kindle");
  test::set_mtime(path, 1'700'000'000);
  auto first = fingerprint_managed_file(lib.state(), "b1");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->modified_millis, 1'700'000'000'000u);
  EXPECT_EQ(first->size_bytes, 6u);
  EXPECT_EQ(fingerprint_managed_file(lib.state(), "b1")->modified_millis, first->modified_millis);
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::milliseconds(1500));
  EXPECT_EQ(fingerprint_managed_file(lib.state(), "b1")->modified_millis, 1'700'000'001'500u);
  // Times before 1970 count as 0.
  test::set_mtime(path, -5);
  EXPECT_EQ(fingerprint_managed_file(lib.state(), "b1")->modified_millis, 0u);
}

}  // namespace
}  // namespace brelm
