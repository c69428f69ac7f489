// The engine's parse cache beside the managed book file: absent, read, replaced whole, removed; the size limit on
// what is stored and what is offered; a folder or link in its place; a book file that cannot be resolved first.
#include <gtest/gtest.h>

#include "content/content_cache_files.hpp"
#include "content/parse_cache.hpp"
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
