// TXT chapter detection: which lines are headings (each rule with the lines that must not match), the offsets in
// UTF-8 bytes and UTF-16 units, the levels, and texts large enough to show the single pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/txt_chapters.hpp"

namespace brelm {
namespace {

struct Heading {
  std::string title;
  std::string confidence;
};

std::vector<Heading> headings_of(std::string_view text) {
  std::vector<Heading> out;
  for (const TxtChapterDto& c : detect_txt_chapters(text)) out.push_back({c.title, c.confidence});
  return out;
}

// One line set between blank lines, so every rule, the broad one included, may apply.
std::vector<Heading> headings_of_line(const std::string& line) { return headings_of("\n" + line + "\n\n"); }

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(txt_chapters, heading_rules_table) {
  struct Case {
    std::string line;
    const char* confidence;  // nullptr: not a heading
  };
  const Case cases[] = {
      // Named sections.
      {"序章", "strict"},
      {"序章：初遇", "strict"},
      {"尾声 归来", "strict"},
      {"正文", "strict"},
      {"序章初遇", nullptr},
      {"后记 " + repeat("字", 23), "strict"},  // separator plus 23 characters: 24 after the name
      {"后记 " + repeat("字", 24), nullptr},
      // 第 form.
      {"第一章 风起", "strict"},
      {"第二百五十六章", "strict"},
      {"第1234567890章", "strict"},
      {"第12345678901章", "strict"},  // marker at position 12
      {"第123456789012章", nullptr},  // position 13
      {"第1234567890123章", nullptr},
      {"第章", nullptr},               // no numeral before the marker
      {"第一次见面", nullptr},         // no marker
      {"第一次来到集市", nullptr},     // 次 is not a numeral
      {"第三章" + repeat("风", 24), "strict"},
      {"第三章" + repeat("风", 25), nullptr},
      {"第三章 " + repeat("风", 25), "strict"},
      {"第三章：" + repeat("风", 30), "strict"},
      {"第十卷", "strict"},
      {"第上部", "strict"},
      {"【第一章】", "strict"},
      {"（第一章 风起）", "strict"},
      // English forms.
      {"Chapter 12", "standard"},
      {"CHAPTER XII", "standard"},
      {"Vol.3", "standard"},
      {"Volume 2: The Return", "standard"},
      {"Part-II", "standard"},
      {"Book 1", "standard"},
      {"Partition", "standard"},
      {"Chapter One", nullptr},
      {"Part", nullptr},
      {"chapter -- ", nullptr},
      // Short Chinese form.
      {"卷三", "standard"},
      {"卷三 风起", "standard"},
      {"部一", "standard"},
      {"卷首语", nullptr},
      {"卷", nullptr},
      {"卷12345678", "standard"},
      {"卷123456789", nullptr},
      {"部分人认为", nullptr},
      // Broad form (between blank lines).
      {"12. 初见", "broad"},
      {"一、开端", "broad"},
      {"1234567. 初见", "broad"},
      {"12345678. 初见", nullptr},
      {"12.", nullptr},                       // nothing after the separators
      {"12. " + repeat("字", 32), "broad"},
      {"12. " + repeat("字", 33), nullptr},
      {"1a. 初见", nullptr},
      {"2024", nullptr},                       // no separator
      // Never headings.
      {"第一章 风起？", nullptr},
      {"Chapter 1!", nullptr},
      {"第一章；风起", nullptr},
      {"第一章 " + repeat("风", 45), nullptr},  // 49 characters
      {"第一章 " + repeat("风", 44), "strict"},  // 48
      {"他说：今天是第一章的结尾", nullptr},
      {"   ", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::vector<Heading> found = headings_of_line(c.line);
    if (!c.confidence) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].confidence, c.confidence);
  }
}

TEST(txt_chapters, the_title_is_the_trimmed_line_with_its_brackets) {
  const std::vector<TxtChapterDto> chapters = detect_txt_chapters(" \t【第一章 风起】\u3000\r\n正文。\n");
  ASSERT_EQ(chapters.size(), 1u);
  EXPECT_EQ(chapters[0].title, "【第一章 风起】");
  EXPECT_EQ(chapters[0].start_offset, 0u);
}

TEST(txt_chapters, broad_headings_need_blank_lines_around_them) {
  EXPECT_EQ(headings_of("12. 初见\n\n内容").size(), 1u);  // the first line has a blank line before it
  EXPECT_EQ(headings_of("内容\n\n12. 初见").size(), 1u);  // the last line has one after it
  EXPECT_EQ(headings_of("内容\n\n12. 初见\n").size(), 1u);
  EXPECT_EQ(headings_of("内容\n12. 初见\n\n内容").size(), 0u);
  EXPECT_EQ(headings_of("内容\n\n12. 初见\n内容").size(), 0u);
  EXPECT_EQ(headings_of("内容\n \t\r\n12. 初见\r\n\u3000\r\n内容").size(), 1u);  // white-space lines are blank
  // The other rules ignore their neighbours.
  EXPECT_EQ(headings_of("内容\n第二章\n内容").size(), 1u);
}

TEST(txt_chapters, offsets_in_bytes_and_utf16_units) {
  {
    const std::vector<TxtChapterDto> chapters = detect_txt_chapters("第一章 风起\n天下大势。\n");
    ASSERT_EQ(chapters.size(), 1u);
    EXPECT_EQ(chapters[0], (TxtChapterDto{"第一章 风起", 0.0, 0, 1, "strict"}));
  }
  {
    // A leading line feed counts; an astral character adds 2 units and 4 bytes.
    const std::string text = "\n\U0001F600\n第一章\n内容\n";
    const std::vector<TxtChapterDto> chapters = detect_txt_chapters(text);
    ASSERT_EQ(chapters.size(), 1u);
    EXPECT_EQ(chapters[0].start_offset, 4u);  // LF, 2 units, LF
    EXPECT_DOUBLE_EQ(chapters[0].progression, 6.0 / static_cast<double>(text.size()));
  }
  {
    // Carriage returns are trimmed from the title but count in both offsets.
    const std::string text = "前言\r\n内容一\r\n第二章 终\r\n";
    const std::vector<TxtChapterDto> chapters = detect_txt_chapters(text);
    ASSERT_EQ(chapters.size(), 2u);
    EXPECT_EQ(chapters[1].title, "第二章 终");
    EXPECT_EQ(chapters[1].start_offset, 9u);  // 前言\r\n is 4 units (8 bytes), 内容一\r\n 5 units (11 bytes)
    EXPECT_DOUBLE_EQ(chapters[1].progression, 19.0 / static_cast<double>(text.size()));
  }
  {
    // Headings far apart, with astral characters in between: the lazily counted offsets stay exact.
    std::string text;
    std::vector<std::uint64_t> expected;
    std::uint64_t units = 0;
    for (int i = 1; i <= 50; ++i) {
      expected.push_back(units);
      const std::string heading = "第" + std::to_string(i) + "章\n";
      const std::string body = repeat("内容\U00020000。", i) + "\n";
      text += heading + body;
      units += 1 + std::to_string(i).size() + 1 + 1;  // 第, digits, 章, LF
      units += static_cast<std::uint64_t>(i) * 5 + 1;  // 正, 文, two units, 。 per repeat; LF
    }
    const std::vector<TxtChapterDto> chapters = detect_txt_chapters(text);
    ASSERT_EQ(chapters.size(), 50u);
    for (std::size_t i = 0; i < chapters.size(); ++i) EXPECT_EQ(chapters[i].start_offset, expected[i]) << i;
  }
  {
    // Runs of one- to four-byte characters of every length before a heading, so that each byte position of a word
    // holds every kind of byte: the offset counted word by word matches the count character by character.
    const std::string pieces[] = {"a", "\u00E9", "\u4E2D", "\U0001F600"};
    const std::uint64_t units_of[] = {1, 1, 1, 2};
    for (int n = 0; n < 40; ++n) {
      std::string text;
      std::uint64_t units = 0;
      for (int i = 0; i < n; ++i) text += pieces[(i * 7 + n) % 4], units += units_of[(i * 7 + n) % 4];
      text += "\n第一章\n";
      const std::vector<TxtChapterDto> chapters = detect_txt_chapters(text);
      ASSERT_EQ(chapters.size(), 1u) << n;
      EXPECT_EQ(chapters[0].start_offset, units + 1) << n;
    }
  }
}

TEST(txt_chapters, carriage_returns_alone_make_one_line) {
  EXPECT_TRUE(detect_txt_chapters("第一章\r这是第一段。\r第二章\r").empty());
  const std::vector<TxtChapterDto> whole = detect_txt_chapters("第一章\r风起\r");
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].title, "第一章\r风起");
}

TEST(txt_chapters, no_headings) {
  EXPECT_TRUE(detect_txt_chapters("").empty());
  EXPECT_TRUE(detect_txt_chapters("\n\n\n").empty());
  EXPECT_TRUE(detect_txt_chapters("天下大势，分久必合，合久必分。\n周末七国分争，并入于秦。\n").empty());
}

TEST(txt_chapters, levels) {
  struct Case {
    const char* text;
    std::vector<std::uint8_t> levels;
  };
  const Case cases[] = {
      {"第一章\n第二章\n尾声\n", {1, 1, 1}},
      {"第十二卷\n正文\n第一章\n", {1, 1, 2}},  // 正文 is a volume-level named section
      {"第十二卷\n内容\n第一章\n", {1, 2}},
      {"序章\n第一部\n第一卷\n第一章\n尾声\n", {2, 1, 2, 3, 3}},
      {"序章\n第一卷\n第一章\n尾声\n", {2, 1, 2, 2}},
      {"第一部\n第一章\n后记\n", {1, 3, 2}},  // the epilogue sits beside the volumes of a book in parts
      {"Part 1\nVolume 1\nChapter 1\n", {1, 2, 3}},
      {"卷一\n\n1. 开端\n\n", {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::uint8_t> levels;
    for (const TxtChapterDto& chapter : detect_txt_chapters(c.text)) levels.push_back(chapter.level);
    EXPECT_EQ(levels, c.levels);
  }
}

TEST(txt_chapters, helpers) {
  EXPECT_TRUE(match_named_section_heading(U"序章", U"序章"));
  EXPECT_TRUE(match_named_section_heading(U"序章-", U"序章"));
  EXPECT_FALSE(match_named_section_heading(U"序", U"序章"));
  EXPECT_FALSE(match_named_section_heading(U"序章初遇", U"序章"));
  for (char32_t c : std::u32string_view(U" ：:、,.，-—\t")) EXPECT_TRUE(is_heading_separator(c));
  EXPECT_FALSE(is_heading_separator(U'．'));
  EXPECT_FALSE(is_heading_separator(U'。'));
  EXPECT_EQ(trim_heading_brackets(U"【[（(第一章)）]】"), U"第一章");
  EXPECT_EQ(trim_heading_brackets(U"【】"), U"");
  EXPECT_TRUE(is_numbered_heading(U"12．．初见"));
  EXPECT_TRUE(is_numbered_heading(U"十二— 初见"));
  EXPECT_FALSE(is_numbered_heading(U". 初见"));
}

TEST(txt_chapters, a_long_novel) {
  std::string text;
  const std::string paragraph = "　　" + repeat("天下大势，分久必合，合久必分。", 8) + "\n";
  for (int i = 1; i <= 3000; ++i) {
    text += "第" + std::to_string(i) + "章 风起云涌\n";
    for (int p = 0; p < 10; ++p) text += paragraph;
  }
  const std::string one_long_line(8 * 1024 * 1024, 'a');
  text += one_long_line;  // a last line without a line feed, too long to be a heading
  const std::vector<TxtChapterDto> chapters = detect_txt_chapters(text);
  ASSERT_EQ(chapters.size(), 3000u);
  EXPECT_EQ(chapters.back().title, "第3000章 风起云涌");
  EXPECT_LT(chapters.back().progression, 1.0);
  for (std::size_t i = 1; i < chapters.size(); ++i) ASSERT_LT(chapters[i - 1].start_offset, chapters[i].start_offset);
}

}  // namespace
}  // namespace brelm
