// TXT decoding: the encoding decision on files made by the tests (glibc's iconv for GB18030, UTF-16 and mojibake,
// byte strings for marks and broken input), the prose score, the marker count and the mojibake repair.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <random>
#include <string>

#include "formats/gb18030_decoder.hpp"
#include "formats/txt_decoding.hpp"
#include "formats/txt_file_decoding.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace brelm {
namespace {

using namespace std::string_literals;

// `input` converted by the system's iconv, independent of ICU; fails the test when iconv refuses it.
std::string iconv_convert(const char* from, const char* to, std::string_view input) {
  test::TempDir dir("iconv");
  const std::string in = (dir / "in").string();
  const std::string out = (dir / "out").string();
  test::write_file(in, input);
  const char* argv[] = {"iconv", "-f", from, "-t", to, "-o", out.c_str(), in.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "iconv", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    ADD_FAILURE() << "iconv could not be started";
    return {};
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "iconv " << from << " -> " << to << " failed";
  return test::read_file(out);
}

const std::string UTF8_BOM = "\xEF\xBB\xBF";
const std::string UTF16LE_BOM = "\xFF\xFE";
const std::string UTF16BE_BOM = "\xFE\xFF";
const std::string INVALID_UTF8 = "TXT 的 UTF-8 内容无效";
const std::string UNKNOWN = "无法识别 TXT 编码，请转换为 UTF-8 或 GB18030";

// A small novel page: CJK, full-width punctuation, ASCII, an astral character and CRLF line ends.
const std::string NOVEL = "第一章 风起\r\n“天下大势，分久必合。”他说。\r\nChapter 2 — 𠀋 end\r\n";

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string outcome_text(const LibraryResult<std::string>& result) {
  if (!result) return "<error: " + result.error().detail() + ">";
  return *result;
}

// The decision on bytes in memory; the same decision on a buffer given up and on a file (which decodes gb18030 in
// pieces) is checked on the way.
std::string decoded(std::string_view bytes) {
  const std::string in_memory = outcome_text(decode_txt_bytes(bytes));
  EXPECT_EQ(outcome_text(decode_txt_buffer(std::string(bytes))), in_memory) << "from a buffer";
  test::TempDir dir("txt-file");
  test::write_file(dir / "book.txt", bytes);
  EXPECT_EQ(outcome_text(decode_txt_file(dir / "book.txt", 1u << 30, LibraryError::archive_limit("too large"))),
            in_memory)
      << "from a file";
  return in_memory;
}

// gb18030 fed in two pieces cut at `cut`, the unfinished end of the first carried before the second, as the file
// reader does.
std::optional<std::string> gb18030_in_two_pieces(const std::string& bytes, std::size_t cut) {
  std::string out;
  const auto taken = append_gb18030(out, std::string_view(bytes).substr(0, cut), false);
  if (!taken) return std::nullopt;
  if (cut - *taken > 3) ADD_FAILURE() << "a piece left more than one sequence";
  if (!append_gb18030(out, std::string_view(bytes).substr(*taken), true)) return std::nullopt;
  return out;
}

TEST(txt_decoding, files_made_by_iconv_decode_to_the_original_text) {
  const std::string latin = "Chapter 1\nIt was a dark night.\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"gb18030", iconv_convert("UTF-8", "GB18030", NOVEL), NOVEL},
      {"utf-16le with mark", UTF16LE_BOM + iconv_convert("UTF-8", "UTF-16LE", NOVEL), NOVEL},
      {"utf-16be with mark", UTF16BE_BOM + iconv_convert("UTF-8", "UTF-16BE", NOVEL), NOVEL},
      {"utf-8 with mark", UTF8_BOM + NOVEL, NOVEL},
      {"utf-8 without mark", NOVEL, NOVEL},
      // Latin text in UTF-16 without a mark: the zero high bytes give it away.
      {"utf-16le without mark", iconv_convert("UTF-8", "UTF-16LE", latin), latin},
      {"utf-16be without mark", iconv_convert("UTF-8", "UTF-16BE", latin), latin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decoded(c.bytes), c.expected);
  }
}

TEST(txt_decoding, the_decision_table) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;  // the text, or "<error: ...>"
  };
  const Case cases[] = {
      {"empty file", "", ""},
      {"utf-8 mark alone", UTF8_BOM, ""},
      {"utf-8 mark with invalid utf-8", UTF8_BOM + "\xC3\x28", "<error: " + INVALID_UTF8 + ">"},
      {"utf-8 mark keeps a second U+FEFF", UTF8_BOM + UTF8_BOM + "a", "\xEF\xBB\xBF" "a"},
      {"utf-16le mark then a utf-8 mark", UTF16LE_BOM + UTF8_BOM + "abc", "abc"},
      {"utf-16le mark then a utf-16be mark", UTF16LE_BOM + UTF16BE_BOM + "\x00\x41"s, "A"},
      {"utf-16le mark then invalid utf-8", UTF16LE_BOM + UTF8_BOM + "a\xFF" "b", "a\uFFFDb"},
      {"utf-16le mark, lone surrogate", UTF16LE_BOM + "\x00\xD8\x41\x00"s, "\uFFFDA"},
      {"utf-16le mark, lone trail surrogate", UTF16LE_BOM + "\x00\xDC\x41\x00"s, "\uFFFDA"},
      {"utf-16le mark, odd last byte", UTF16LE_BOM + "\x41\x00\x42"s, "A\uFFFD"},
      {"utf-16le mark, lead surrogate and odd byte at the end", UTF16LE_BOM + "\x41\x00\x00\xD8\x42"s, "A\uFFFD"},
      {"utf-16be mark, surrogate pair", UTF16BE_BOM + "\xD8\x40\xDC\x0B"s, "\U0002000B"},
      {"8 bytes of utf-16le", "\x41\x00\x42\x00\x43\x00\x44\x00"s, "ABCD"},
      {"7 bytes skip the probe", "\x41\x00\x42\x00\x43\x00\x44"s, "A\0B\0C\0D"s},
      {"8 bytes of utf-16be", "\x00\x41\x00\x42\x00\x43\x00\x44"s, "ABCD"},
      // Zeros in exactly an eighth of the bytes qualify; one zero fewer does not.
      {"probe at its threshold", "A\0B\0CDEFGHIJKLMN"s, "AB\u4443\u4645\u4847\u4a49\u4c4b\u4e4d"},
      {"probe below its threshold", "A\0BCDEFGHIJKLMNO"s, "A\0BCDEFGHIJKLMNO"s},
      {"long utf-16le without mark", repeat("A\0"s, 3001), std::string(3001, 'A')},
      {"long utf-16be without mark", repeat("\0A"s, 3001), std::string(3001, 'A')},
      // Both counts qualify; the little-endian reading has a lone surrogate, so the big-endian one is taken.
      {"probe falls through to big-endian", "\x00\xD8\x00\x00\x00\x41\x00\x42"s, "\u00D8\0AB"s},
      {"gbk text", "\xC4\xE3\xBA\xC3\xA3\xAC\xCA\xC0\xBD\xE7", "你好，世界"},
      {"gb18030 four-byte sequence", "\x95\x32\x82\x36", "\U00020000"},
      // ICU refuses the single byte 0x80; the Encoding Standard reads it as the euro sign.
      {"gb18030 single byte 0x80", "\xC4\xE3\x80", "你€"},
      {"gb18030 0x80 as a trail byte", "\x81\x80\xC4\xE3", "亐你"},
      {"utf-16le without mark, no zero bytes", "\xFF\x4E\xFF\x4E\xFF\x4E\xFF\x4E", "仿仿仿仿"},
      {"odd length, invalid everywhere", "\xFF\xFF\xFF", "<error: " + UNKNOWN + ">"},
      {"below the utf-16 score", "\xFF\xFF\xFF\xFF", "<error: " + UNKNOWN + ">"},
      {"truncated gb18030", "\xC4\xE3\x81", "<error: " + UNKNOWN + ">"},
      {"control characters and a U+FEFF stay", "a\r\n\x01\xEF\xBB\xBF" "b", "a\r\n\x01\xEF\xBB\xBF" "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decoded(c.bytes), c.expected);
  }
}

TEST(txt_decoding, failures_are_other_errors_with_their_texts) {
  LibraryResult<std::string> invalid = decode_txt_bytes(UTF8_BOM + "\xC3\x28");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), LibraryError::other(INVALID_UTF8));
  LibraryResult<std::string> unknown = decode_txt_bytes("\xFF\xFF\xFF");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), unknown_txt_encoding_error());
  EXPECT_EQ(library_error_message(unknown.error()), UNKNOWN);
}

TEST(txt_decoding, utf16_without_mark_picks_the_better_order) {
  // Both readings of these bytes score 6 ("N" and "一" in either order): the big-endian one wins the tie.
  EXPECT_EQ(decode_utf16_without_bom("\x4E\x00\x00\x4E"s), "一N");
  EXPECT_EQ(decode_utf16_without_bom("\x00\x4E\x4E\x00"s), "N一");
  EXPECT_EQ(decode_utf16_without_bom("\x2D\x4E\x87\x65"), "中文");  // little-endian scores 8, big-endian 4
  EXPECT_EQ(decode_utf16_without_bom("abc"), std::nullopt);                      // too short
  EXPECT_EQ(decode_utf16_without_bom("abcde"), std::nullopt);                    // odd
  EXPECT_EQ(decode_utf16_without_bom("\xD8\xD8\xD8\xD8"), std::nullopt);        // both orders broken
  EXPECT_EQ(decode_utf16_without_bom("\x21\x00\x21\x00"s), std::nullopt);       // "!!" scores 0
}

TEST(txt_decoding, score_table) {
  struct Case {
    const char* text;
    std::int64_t score;
  };
  const Case cases[] = {
      {"一", 4},       {"\u9FFF", 4},  {"\u4DFF", 0}, {"a", 2},        {"Z9", 4},      {"\t", 1},
      {"\n", 1},       {"\r", 1},      {"\u0085", 1}, {"\u00A0", 1},   {"\u3000", 1},  {"\u202F", 1},
      {"，。", 2},     {"…—", 2},      {",", 0},      {"é", 0},        {"あ", 0},      {"\x01", -12},
      {"\x7F", -12},   {"\u009F", -12}, {"\uFFFD", -12}, {"", 0},       {"第一章 abc", 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(score_decoded_text(c.text), c.score);
  }
}

TEST(txt_decoding, marker_count) {
  const std::string all_markers =
      "锛銆鈥绗绔鐨鍦鏄涓馃浠浜鍚缁闃傚" "ÃÂâ€ä¸åæç\uFFFD";
  EXPECT_EQ(count_mojibake_markers(all_markers), 24u);
  EXPECT_EQ(count_mojibake_markers("plain ascii text that is long enough"), 0u);
  EXPECT_EQ(count_mojibake_markers("â€â€"), 2u);
  EXPECT_EQ(count_mojibake_markers("â x€ ä"), 0u);  // the pairs only count when adjacent
  EXPECT_EQ(count_mojibake_markers("ä¸¸"), 1u);
  EXPECT_EQ(count_mojibake_markers("锛锛锛 and Ã"), 4u);
}

TEST(txt_decoding, mojibake_repair) {
  const std::string original = "第一章节 风起云涌\n他说你好，我们是在读书的\n";
  const std::string read_as_gbk = iconv_convert("GB18030", "UTF-8", original);
  const std::string latin = "café naïve résumé — über";
  const std::string read_as_1252 = iconv_convert("WINDOWS-1252", "UTF-8", latin);
  ASSERT_NE(read_as_gbk, original);
  ASSERT_NE(read_as_1252, latin);
  const std::string two_markers = iconv_convert("GB18030", "UTF-8", "第一章节");
  const std::string three_markers = iconv_convert("GB18030", "UTF-8", "第一的在绗绗");
  ASSERT_EQ(count_mojibake_markers(two_markers), 2u);
  ASSERT_EQ(count_mojibake_markers(three_markers), 3u);
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"utf-8 read as gbk", read_as_gbk, original},
      {"utf-8 read as windows-1252", read_as_1252, latin},
      {"one marker is left alone", "Ã", "Ã"},
      // 第一章节 read as GBK has exactly two markers and the repair removes both.
      {"removing exactly two is enough", two_markers, "第一章节"},
      // The GBK reading of 第一的在绗绗 has three markers; undoing it leaves the two real ones: not enough.
      {"removing one of three is not", three_markers, three_markers},
      {"nothing to undo", "Ãé\uFFFD", "Ãé\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(repair_mojibake(c.input), c.expected);
  }
  // The decision repairs UTF-8 with and without a mark, never UTF-16 or gb18030.
  EXPECT_EQ(decoded(read_as_gbk), original);
  EXPECT_EQ(decoded(UTF8_BOM + read_as_gbk), original);
  EXPECT_EQ(decoded(UTF16LE_BOM + iconv_convert("UTF-8", "UTF-16LE", read_as_gbk)), read_as_gbk);
  EXPECT_EQ(decoded(iconv_convert("UTF-8", "GB18030", read_as_gbk) + "\x80"), read_as_gbk + "€");
}

TEST(txt_decoding, legacy_encoders_report_unmappable_characters) {
  EXPECT_EQ(encode_windows_1252("é€\u0081"), "\xE9\x80\x81");
  EXPECT_EQ(encode_windows_1252("一"), std::nullopt);
  EXPECT_EQ(encode_windows_1252("\u0080"), std::nullopt);
  EXPECT_EQ(encode_gb18030("你€"), "\xC4\xE3\xA2\xE3");
  EXPECT_EQ(encode_gb18030("\uE5E5"), std::nullopt);
  EXPECT_EQ(encode_gb18030(""), "");
}

TEST(txt_decoding, utf8_validation_edges) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii, longer than eight bytes", true},
      {"\xC2\x80", true},
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x9F\xBF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xEF\xBF\xBF", true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF0\x9F\x98", false},      // truncated at the end
      {"abcdefgh\xE4\xB8", false},
      {"\x80", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
  }
  EXPECT_EQ(decode_utf8_lossy("a\xF0\x9F\x98" "b\xE0\x80\xC3").text, "a\uFFFDb\uFFFD\uFFFD\uFFFD");
}

TEST(txt_decoding, a_large_gb18030_file_round_trips) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "第" + std::to_string(i) + "章 风起云涌\n天下大势，分久必合，合久必分。\n";
  EXPECT_EQ(decoded(iconv_convert("UTF-8", "GB18030", text)), text);
}

// Files larger than one read piece (4 MiB) are decoded from the file in pieces when they start like gb18030: a
// four-byte character across the cut, a malformed byte far in (the decision goes on), and zero bytes enough for
// the UTF-16 probe (which comes first) must all decide as the whole bytes do.
TEST(txt_decoding, a_file_read_in_pieces_decides_as_its_whole_bytes) {
  constexpr std::size_t PIECE = 4u << 20;
  std::string across = "\xC4\xE3";  // 你
  while (across.size() < PIECE - 2) across += "\xBA\xC3";
  across += "\x95\x32\x82\x36";  // U+20000 in four bytes, cut after its second byte
  while (across.size() < 2 * PIECE + 5) across += "ab\xCA\xC0";
  const std::string decoded_across = decoded(across);
  EXPECT_EQ(decoded_across.substr(0, 3), "你");
  EXPECT_NE(decoded_across.find("\U00020000"), std::string::npos);

  std::string malformed = across;
  malformed[PIECE + 100] = '\xFF';
  EXPECT_EQ(decoded(malformed), "<error: " + UNKNOWN + ">");

  const std::string mostly_zeros = "\x81\x40" + std::string(PIECE + 10, '\0');
  EXPECT_EQ(decoded(mostly_zeros), decode_utf16(mostly_zeros, Utf16Order::LittleEndian).text);
}

// The table decoder must read every byte string exactly as ICU's converter does: every two-byte code on its own and
// inside text, four-byte codes at the edges of the assigned ranges (BMP and supplementary) and past them, cut-off
// sequences, and random mixes of the byte classes that matter.
TEST(txt_decoding, table_gb18030_decoder_matches_icu) {
  const auto same = [](const std::string& bytes) {
    EXPECT_EQ(decode_gb18030_strict(bytes), decode_gb18030_with_icu(bytes)) << testing::PrintToString(bytes);
  };
  std::string all_codes;
  for (int lead = 0x80; lead <= 0xFF; ++lead)
    for (int trail = 0x00; trail <= 0xFF; ++trail) {
      const std::string code{static_cast<char>(lead), static_cast<char>(trail)};
      same(code);
      same("a" + code + "b");
      if (decode_gb18030_with_icu(code)) all_codes += code;
    }
  ASSERT_GT(all_codes.size(), 40000u);
  same(all_codes);
  for (const char* code : {"\x81\x30\x81\x30", "\x84\x31\xA4\x39", "\x84\x31\xA5\x30", "\x90\x30\x81\x30",
                           "\xE3\x32\x9A\x35", "\xE3\x32\x9A\x36", "\xFE\x39\xFE\x39", "\x95\x32\x82\x36",
                           "\x81\x35\xF4\x37", "\x82\x35\x8F\x33", "\x81\x30", "\x81\x30\x81", "\x81\x30\x20\x30",
                           "\x81\x30\x81\x20", "\x81", "\x80", "\xFF", "\x80\x80", "\xA1\x7F", "\xA1\xFF"})
    same(std::string("x") + code + "y"), same(code);
  // Random strings over ASCII, lone 0x80 and 0xFF, leads, trails and the four-byte digits.
  std::mt19937 rng(7);
  const unsigned char pool[] = {0x41, 0x0A, 0x80, 0xFF, 0x81, 0xA1, 0xC4, 0xE3, 0xFE, 0x40, 0x7F, 0xA0, 0x30, 0x39, 0x35};
  for (int n = 0; n < 20000; ++n) {
    std::string bytes(1 + rng() % 12, '\0');
    for (char& b : bytes) b = static_cast<char>(pool[rng() % sizeof pool]);
    same(bytes);
    // Cut anywhere, the pieces read as the whole does.
    const std::size_t cut = rng() % (bytes.size() + 1);
    EXPECT_EQ(gb18030_in_two_pieces(bytes, cut), decode_gb18030_strict(bytes)) << testing::PrintToString(bytes) << cut;
  }
}

}  // namespace
}  // namespace brelm
