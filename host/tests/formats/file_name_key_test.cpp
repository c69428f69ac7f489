// The file-name key: normalisation, trimming of white space and trailing dots, case folding, refusals.
#include <gtest/gtest.h>

#include "formats/file_name_key.hpp"

namespace brelm {
namespace {

TEST(file_name_key, names_meet_in_one_key_across_spellings) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Book.EPUB", "book.epub"},
      {"  Book.epub \t", "book.epub"},
      {"Book.epub. . ", "book.epub"},
      {"Cafe\u0301.txt", "caf\u00e9.txt"},  // decomposed accent composed
      {"CAF\u00c9.TXT", "caf\u00e9.txt"},
      {"\u3000Book.pdf\u3000", "book.pdf"},  // ideographic space is white space
      {"Stra\u00dfe.pdf", "stra\u00dfe.pdf"},  // lower-casing keeps the sharp s
      {"\u0130stanbul.fb2", "i\u0307stanbul.fb2"},  // full lower-case mapping, no locale
      {".hidden", ".hidden"},
      {"a.\u3000.", "a.\u3000"},  // only "." and " " go after the white space trim
      {"书名.EPUB", "书名.epub"},
  };
  for (const auto& [name, key] : cases) {
    auto r = file_name_key(name);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(*r, key) << name;
  }
}

TEST(file_name_key, a_name_of_only_blanks_and_dots_is_refused) {
  for (const char* name : {"", "   ", "...", " . . ", "\t\n"}) {
    auto r = file_name_key(name);
    ASSERT_FALSE(r) << "'" << name << "'";
    EXPECT_EQ(r.error().kind(), LibraryError::Kind::Other);
    EXPECT_EQ(r.error().detail(), INVALID_SOURCE_FILE_NAME);
  }
}

}  // namespace
}  // namespace brelm
