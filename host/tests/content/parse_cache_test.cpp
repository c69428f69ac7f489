// The engine's parse cache beside the managed book file: absent, read, replaced whole, removed; the size limit on
// what is stored and what is offered; a folder, link or pipe in its place; temporaries a crash left, counted and
// swept; a book file that cannot be resolved first.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "content/content_cache_files.hpp"
#include "content/parse_cache.hpp"
#include "content/parse_cache_temporaries.hpp"
#include "content_fixture.hpp"

namespace brelm {
namespace {
namespace fs = std::filesystem;

fs::path cache_file(const fs::path& book) { return book.parent_path() / std::string(PARSE_CACHE_FILE_NAME); }

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(parse_cache, absent_then_written_read_replaced_and_removed) {
  test::ContentLibrary lib;
  const fs::path book = lib.add_book("b1", "AZW3", "book");
  EXPECT_EQ(read_parse_cache(lib.state(), "b1").value(), std::nullopt);
  EXPECT_TRUE(remove_parse_cache(lib.state(), "b1"));  // nothing to remove is fine

  ASSERT_TRUE(write_parse_cache(lib.state(), "b1", R"({"sections":[1,2,3],"title":"雨"})"));
  EXPECT_EQ(read_parse_cache(lib.state(), "b1").value(), R"({"sections":[1,2,3],"title":"雨"})");
  ASSERT_TRUE(write_parse_cache(lib.state(), "b1", "{}"));
  EXPECT_EQ(read_parse_cache(lib.state(), "b1").value(), "{}");
  EXPECT_EQ(names_in(book.parent_path()), (std::vector<std::string>{std::string(PARSE_CACHE_FILE_NAME), "source.azw3"}));

  ASSERT_TRUE(remove_parse_cache(lib.state(), "b1"));
  EXPECT_FALSE(fs::exists(cache_file(book)));
}

TEST(parse_cache, sizes_are_held_to_the_content_cache_limit) {
  test::ContentLibrary lib;
  const fs::path book = lib.add_book("b1", "MOBI", "book");
  lib.state().content_cache_limit_bytes->store(64);
  const LibraryError over = LibraryError::archive_limit(PARSE_CACHE_OVER_LIMIT);
  ASSERT_TRUE(write_parse_cache(lib.state(), "b1", std::string(64, 'x')));
  EXPECT_EQ(write_parse_cache(lib.state(), "b1", std::string(65, 'y')).error(), over);
  EXPECT_EQ(write_parse_cache(lib.state(), "b1", "").error(), over);
  EXPECT_EQ(read_parse_cache(lib.state(), "b1").value(), std::string(64, 'x'));  // untouched by the refusals

  lib.state().content_cache_limit_bytes->store(32);  // lowered after the file was written
  const LibraryError stored = LibraryError::archive_limit(PARSE_CACHE_SIZE_INVALID);
  EXPECT_EQ(read_parse_cache(lib.state(), "b1").error(), stored);
  test::write_file(cache_file(book), "");
  EXPECT_EQ(read_parse_cache(lib.state(), "b1").error(), stored);
}

TEST(parse_cache, a_folder_or_link_in_its_place_and_text_that_is_not_utf8_are_refused) {
  test::ContentLibrary lib;
  const fs::path book = lib.add_book("b1", "AZW", "book");
  const LibraryError invalid = LibraryError::other(PARSE_CACHE_FILE_INVALID);
  fs::create_directory(cache_file(book));
  EXPECT_EQ(read_parse_cache(lib.state(), "b1").error(), invalid);
  fs::remove(cache_file(book));
  test::write_file(book.parent_path() / "elsewhere.json", "{}");
  fs::create_symlink("elsewhere.json", cache_file(book));
  EXPECT_EQ(read_parse_cache(lib.state(), "b1").error(), invalid);
  fs::remove(cache_file(book));
  test::write_file(cache_file(book), "{\"t\":\"\xFF\"}");
  EXPECT_EQ(read_parse_cache(lib.state(), "b1").error().kind(), LibraryError::Kind::Io);
}

TEST(parse_cache, a_cache_file_swapped_for_a_link_or_a_pipe_is_refused_without_being_read) {
  test::ContentLibrary lib;
  const fs::path book = lib.add_book("b1", "MOBI", "book");
  const LibraryError invalid = LibraryError::other(PARSE_CACHE_FILE_INVALID);
  ASSERT_TRUE(write_parse_cache(lib.state(), "b1", "{\"real\":true}"));
  // Swapped after the write for a link to a file outside the library: refused, the target's text never returned.
  const fs::path outside = lib.state().data_root / "secret.json";
  test::write_file(outside, "{\"secret\":1}");
  fs::remove(cache_file(book));
  fs::create_symlink(outside, cache_file(book));
  EXPECT_EQ(read_parse_cache(lib.state(), "b1").error(), invalid);
  // A dangling link too, rather than "no cache".
  fs::remove(outside);
  EXPECT_EQ(read_parse_cache(lib.state(), "b1").error(), invalid);
  // A pipe must neither hang the open nor be read.
  fs::remove(cache_file(book));
  ASSERT_EQ(::mkfifo(cache_file(book).c_str(), 0600), 0);
  EXPECT_EQ(read_parse_cache(lib.state(), "b1").error(), invalid);
  // The next write replaces whatever stands at the name with a real file again.
  ASSERT_TRUE(write_parse_cache(lib.state(), "b1", "{}"));
  EXPECT_EQ(read_parse_cache(lib.state(), "b1").value(), "{}");
}

TEST(parse_cache, a_temporary_left_by_a_crash_counts_in_the_cache_until_the_next_write_sweeps_it) {
  test::ContentLibrary lib;
  const fs::path book = lib.add_book("b1", "AZW3", "book");
  const fs::path folder = book.parent_path();
  const std::string stale = std::string(PARSE_CACHE_TEMPORARY_PREFIX) + "3f0c1e2a-9b7d-4c1e-8f00-123456789abc";
  test::write_file(folder / stale, std::string(300, 'x'));
  // A folder that only looks like one is not a temporary and is left alone.
  fs::create_directory(folder / (std::string(PARSE_CACHE_TEMPORARY_PREFIX) + "folder"));

  auto before = measure_content_cache(lib.state());
  ASSERT_TRUE(before);
  EXPECT_EQ(before->disk_bytes, 300u);
  EXPECT_EQ(before->file_count, 1u);

  ASSERT_TRUE(write_parse_cache(lib.state(), "b1", "{\"n\":1}"));
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{std::string(PARSE_CACHE_FILE_NAME),
                                                        std::string(PARSE_CACHE_TEMPORARY_PREFIX) + "folder",
                                                        "source.azw3"}));
  auto after = measure_content_cache(lib.state());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->disk_bytes, 7u);
  EXPECT_EQ(after->file_count, 1u);
}

TEST(parse_cache, clearing_the_cache_removes_a_left_temporary_too) {
  test::ContentLibrary lib;
  const fs::path book = lib.add_book("b1", "MOBI", "book");
  const fs::path stale = book.parent_path() / (std::string(PARSE_CACHE_TEMPORARY_PREFIX) + "left");
  test::write_file(stale, "{\"half");
  ASSERT_TRUE(purge_content_cache(lib.state()));
  EXPECT_FALSE(fs::exists(stale));
}

TEST(parse_cache, a_write_under_way_keeps_its_temporary_while_another_write_sweeps) {
  test::ContentLibrary lib;
  const fs::path book = lib.add_book("b1", "MOBI", "book");
  ParseCacheTemporary running(book.parent_path());
  test::write_file(running.path(), "{\"part");
  EXPECT_TRUE(stale_parse_cache_temporaries(book.parent_path()).empty());
  ASSERT_TRUE(write_parse_cache(lib.state(), "b1", "{}"));
  EXPECT_TRUE(fs::exists(running.path()));
  EXPECT_EQ(running.path().filename().string().size(), PARSE_CACHE_TEMPORARY_PREFIX.size() + 36);  // a UUID
}

TEST(parse_cache, a_book_file_that_cannot_be_resolved_has_no_cache) {
  test::ContentLibrary lib;
  lib.add_record("gone-file", "ebook", "MOBI", "library/gone-file/source.mobi");
  for (const char* id : {"nobody", "gone-file"}) {
    EXPECT_FALSE(read_parse_cache(lib.state(), id)) << id;
    EXPECT_FALSE(write_parse_cache(lib.state(), id, "{}")) << id;
    EXPECT_FALSE(remove_parse_cache(lib.state(), id)) << id;
  }
  EXPECT_FALSE(fs::exists(lib.library() / "gone-file"));
}

}  // namespace
}  // namespace brelm
