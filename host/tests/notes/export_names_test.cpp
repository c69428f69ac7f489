// The export's file names: safe stems, extensions and the numbered alternatives of a taken name.
#include <gtest/gtest.h>

#include "notes/export_names.hpp"

namespace brelm {
namespace {

TEST(export_names, stems_are_safe_names_on_every_file_system) {
  // Pairs of input and expected stem. A forbidden character becomes one underscore, even U+0085,
  // which takes two bytes in UTF-8. Outer spaces and dots are cut, and a stem with nothing left
  // becomes Export. Windows device names get a leading underscore in any letter case, but COM10
  // and CONSOLE are not reserved.
  const std::pair<std::string, std::string> cases[] = {
      {"Notes on Rain", "Notes on Rain"},
      {"a:b?", "a_b_"},
      {"<x>|\"y\"/z\\w*", "_x___y__z_w_"},
      {"tab\there\x7f", "tab_here_"},
      {"C1 control \xC2\x85 here", "C1 control _ here"},
      {" . . . ", "Export"},
      {"", "Export"},
      {"  Title.. ", "Title"},
      {"CON.txt", "_CON.txt"},
      {"con", "_con"},
      {"Lpt9.epub", "_Lpt9.epub"},
      {"COM10.txt", "COM10.txt"},
      {"CONSOLE", "CONSOLE"},
      {"\u3000雨の日\u3000", "雨の日"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(export_file_stem(text), expected) << text;
  // At most 100 characters, counted as characters, not bytes.
  std::string long_title;
  // This character takes three bytes in UTF-8, so a limit of 100 bytes would keep only 33 of them.
  for (int i = 0; i < 150; ++i) long_title += "雨";
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "雨";
  EXPECT_EQ(export_file_stem(long_title), hundred);
}

TEST(export_names, extensions_and_numbered_alternatives) {
  EXPECT_EQ(export_extension("source.EPUB"), "epub");
  EXPECT_EQ(export_extension("source.FB2.zip"), "fb2.zip");
  EXPECT_EQ(export_extension("source"), "bin");
  EXPECT_EQ(numbered_file_name("Title.epub", 1), "Title (1).epub");
  // The double extension stays in one piece, so the number goes before .fb2.zip and not before
  // .zip.
  EXPECT_EQ(numbered_file_name("Book.fb2.zip", 2), "Book (2).fb2.zip");
  EXPECT_EQ(numbered_file_name("README", 3), "README (3)");
  // A dot in a folder name starts no extension, so the number goes at the very end.
  EXPECT_EQ(numbered_folder_name("Comic v1.0", 4), "Comic v1.0 (4)");
}

}  // namespace
}  // namespace brelm
