// The Kindle file reader against MOBI 6, KF8 and combined files built here from headers: EXTH fields, cover offsets,
// truncated and lying headers, record bounds, and the image-type test by first bytes.
#include "formats/kindle_file.hpp"

#include <gtest/gtest.h>

#include "formats/epub_package.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// FF D8 FF are the bytes sniff_cover_image takes as "jpg"; the readable tail makes this payload
// differ from the PNG and GIF ones, so comparing bytes tells which record was extracted.
const std::string JPEG = std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg-bytes";
const std::string PNG = std::string("\x89PNG\r\n\x1A\n", 8) + "png";
// A GIF header of one pixel: a cover is kept only when its header declares no more pixels than the bound.
const std::string GIF = std::string("GIF89a\x01\x00\x01\x00", 10) + "third";
// All ones stands for "no value". In an EXTH field it counts as if the field were absent, but as
// the first image index of a book that has a cover offset it leads to an out-of-bounds error.
constexpr std::uint32_t NONE = 0xFFFFFFFFu;

// Overwrites four bytes with the most significant first, so 0x00100000 becomes 00 10 00 00.
// Nothing is appended and operator[] does not check bounds, so at + 3 must already lie inside the
// string.
void kindle_put_be32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) s[at + static_cast<std::size_t>(k)] = static_cast<char>((v >> (24 - 8 * k)) & 0xFF);
}
std::string be32(std::uint32_t v) {
  std::string s(4, '\0');
  kindle_put_be32(s, 0, v);
  return s;
}

// One EXTH entry as the tests state it. The length field is not stored: mobi_header derives it
// from data, so a test that needs a wrong length has to patch the finished record.
struct Exth {
  std::uint32_t type;
  std::string data;  // usually be32(value)
};

// A MOBI header record: PalmDOC header, "MOBI", header length 232, version, first image index, EXTH when given.
std::string mobi_header(std::uint32_t version, std::uint32_t first_image, const std::vector<Exth>& exth,
                        bool exth_flag = true) {
  constexpr std::uint32_t L = 232;
  // The record is 16 + 232 = 248 bytes before any EXTH, so the EXTH magic lands at byte 248. The
  // tests that damage the block write this position as 16 + 232 and would miss their target if L
  // changed.
  std::string r(16 + L, '\0');
  r.replace(16, 4, "MOBI");
  kindle_put_be32(r, 20, L);
  kindle_put_be32(r, 36, version);
  kindle_put_be32(r, 108, first_image);
  // Byte 131 is the low byte of the big-endian word at 128, so this sets the value 0x40, which
  // announces an EXTH block. A record cut to 131 bytes loses just this byte and reads as having no
  // EXTH.
  if (exth_flag) r[131] = 0x40;
  // Without the flag the exth argument is ignored and the record ends at byte 248.
  if (!exth_flag) return r;
  std::string records;
  // The length counts the 8 bytes of type and length as well as the data: a be32 value gives 12,
  // an empty string gives 8.
  for (const auto& e : exth) records += be32(e.type) + be32(static_cast<std::uint32_t>(8 + e.data.size())) + e.data;
  // The block's own length likewise includes its 12-byte head of magic, length and count. With one
  // be32 entry it is 12 + 12 = 24.
  r += "EXTH" + be32(static_cast<std::uint32_t>(12 + records.size())) + be32(static_cast<std::uint32_t>(exth.size())) +
       records;
  // Four spare zero bytes follow the block. The header test with a count that is too big depends
  // on them: they leave room for a type but not for a length.
  return r + std::string(4, '\0');
}

// A Palm database of type and creator BOOKMOBI holding the records in order.
std::string palm_database(const std::vector<std::string>& records, const std::string& type_creator = "BOOKMOBI") {
  std::string h(78, '\0');
  h.replace(0, 9, "test-book");
  h.replace(60, 8, type_creator);
  // The record count is a 16-bit big-endian number at bytes 76 and 77, so a database built here
  // can hold at most 65535 records.
  h[76] = static_cast<char>(records.size() >> 8);
  h[77] = static_cast<char>(records.size() & 0xFF);
  std::string table, data;
  // Data starts after the 78-byte header, 8 bytes per table entry and a 2-byte gap. Two records
  // give 78 + 16 + 2 = 96, and each later offset adds the size of the record before it. The gap
  // must match the two zero bytes inserted in the return statement.
  std::uint32_t offset = static_cast<std::uint32_t>(78 + 8 * records.size() + 2);
  for (std::size_t i = 0; i < records.size(); ++i) {
    table += be32(offset) + be32(static_cast<std::uint32_t>(2 * i));
    offset += static_cast<std::uint32_t>(records[i].size());
  }
  for (const auto& r : records) data += r;
  return h + table + std::string(2, '\0') + data;
}

// An empty cover_file means the call must succeed without a cover; otherwise the name's extension
// is the type expected from the image's first bytes.
struct KindleCase {
  const char* name;
  std::string file;
  std::string cover_file;  // empty: no cover
  std::string cover_bytes;
};

TEST(kindle_cover, finds_the_cover_record_in_mobi6_kf8_and_combined_files) {
  // Records: 0 header, 1 text, 2.. images.
  const std::vector<std::string> images = {"text", JPEG, PNG, GIF};
  // Puts record0 in front of the four shared records, so JPEG, PNG and GIF are records 2, 3 and 4
  // and the first extra is record 5, the number the combined cases store in EXTH 121.
  const auto book = [&](const std::string& record0, std::vector<std::string> extra = {}) {
    std::vector<std::string> records{record0};
    records.insert(records.end(), images.begin(), images.end());
    records.insert(records.end(), extra.begin(), extra.end());
    return palm_database(records);
  };
  // The cover is record first image index + cover offset: 2 + 1 = 3 is the PNG. In the first
  // combined case the KF8 header gives 99 as its own first image index, which would be far out of
  // range; getting the PNG shows that 2 from record 0 was used with the KF8 offset 1. A first
  // index of 1 with offset 0 lands on the text record, which yields no cover instead of an error.
  const KindleCase cases[] = {
      {"mobi 6, EXTH 201", book(mobi_header(6, 2, {{201, be32(1)}})), "cover.png", PNG},
      {"kf8, EXTH 201 = 0", book(mobi_header(8, 2, {{201, be32(0)}})), "cover.jpg", JPEG},
      {"thumbnail used when there is no cover offset", book(mobi_header(6, 2, {{202, be32(2)}})), "cover.gif",
       GIF},
      {"201 with the no-value marker, 202 = 1", book(mobi_header(6, 2, {{201, be32(NONE)}, {202, be32(1)}})),
       "cover.png", PNG},
      {"201 beats 202", book(mobi_header(6, 2, {{202, be32(1)}, {201, be32(0)}})), "cover.jpg", JPEG},
      {"last valid occurrence counts", book(mobi_header(6, 2, {{201, be32(0)}, {201, be32(1)}, {201, be32(NONE)}})),
       "cover.png", PNG},
      {"other EXTH types and short records are ignored",
       book(mobi_header(6, 2, {{100, "Author Name"}, {201, ""}, {503, "Title"}, {201, be32(2)}})), "cover.gif",
       GIF},
      {"no EXTH block", book(mobi_header(6, 2, {}, false)), "", ""},
      {"EXTH without a cover", book(mobi_header(6, 2, {{100, "A"}})), "", ""},
      {"no records", palm_database({}), "", ""},
      {"cover record of no known type", book(mobi_header(6, 1, {{201, be32(0)}})), "", ""},
      // Combined: record 0 is MOBI 6 pointing at image 0; the KF8 header (record 5) points at image 1.
      {"combined file takes the KF8 cover offset with record 0's first image index",
       book(mobi_header(6, 2, {{201, be32(0)}, {121, be32(5)}}), {mobi_header(8, 99, {{201, be32(1)}})}), "cover.png",
       PNG},
      {"combined file with a damaged KF8 header keeps record 0's cover",
       book(mobi_header(6, 2, {{201, be32(0)}, {121, be32(5)}}), {"not a header"}), "cover.jpg", JPEG},
      {"combined file whose KF8 header has no cover keeps record 0's",
       book(mobi_header(6, 2, {{201, be32(0)}, {121, be32(5)}}), {mobi_header(8, 0, {})}), "cover.jpg", JPEG},
      {"KF8 boundary beyond the records is ignored", book(mobi_header(6, 2, {{201, be32(1)}, {121, be32(500)}})),
       "cover.png", PNG},
      {"a KF8 book's boundary is not followed",
       book(mobi_header(8, 2, {{201, be32(0)}, {121, be32(5)}}), {mobi_header(8, 2, {{201, be32(1)}})}), "cover.jpg",
       JPEG},
  };
  for (const auto& c : cases) {
    // A fresh directory per case keeps a cover written by an earlier case from satisfying or
    // spoiling the checks of a later one.
    test::TempDir dir;
    test::write_file(dir / "book.azw3", c.file);
    fs::create_directories(dir / "pub");
    auto cover = extract_embedded_cover("AZW3", dir / "book.azw3", dir / "pub");
    ASSERT_TRUE(cover) << c.name << ": " << debug_string(cover.error());
    // Two levels are checked: the outer result must be a success, and the inner optional is empty
    // when the book has no cover. In that case nothing may be left in the output directory either.
    if (c.cover_file.empty()) {
      EXPECT_FALSE(*cover) << c.name;
      EXPECT_TRUE(fs::is_empty(dir / "pub")) << c.name;
      continue;
    }
    ASSERT_TRUE(*cover) << c.name;
    EXPECT_EQ(**cover, dir / "pub" / c.cover_file) << c.name;
    EXPECT_EQ(test::read_file(**cover), c.cover_bytes) << c.name;
  }
}

TEST(kindle_cover, truncated_and_lying_files_fail_with_the_named_error) {
  const std::string header = mobi_header(6, 1, {{201, be32(0)}});
  std::string truncated_table = palm_database({header, JPEG});
  // The 78-byte header survives with its count of 2, but just 4 of the 16 table bytes do. The read
  // runs out of data, which is reported as an I/O error, while a file too short for the header
  // itself is an invalid archive.
  truncated_table.resize(78 + 4);  // claims 2 records, holds half an entry
  std::string swapped = palm_database({header, JPEG, PNG});
  // Table entry 1 starts at 78 + 8 = 86 and its first four bytes are the offset. The new value,
  // 1048576, lies beyond both record 2 and the end of this file of a few hundred bytes.
  kindle_put_be32(swapped, 78 + 8, 0x00100000);  // record 1 starts after record 2 and past the end

  struct Case {
    const char* name;
    std::string file;
    LibraryError error;
  };
  const auto kind_io = LibraryError::io("failed to fill whole buffer");
  // Each case breaks one thing. In the overflow case 2 + 4294967294 is 2^32, which would wrap to
  // record 0 in 32-bit arithmetic. With two records, 1 + 1 = 2 is the first index out of range.
  // The EXTH case keeps 268 bytes: the entry's type and length remain, but the 4 data bytes its
  // length of 12 promises are gone.
  const Case cases[] = {
      {"77 bytes", std::string(77, 'x'), LibraryError::invalid_archive("Kindle 文件头不完整")},
      {"a Palm text document", palm_database({header}, "TEXtREAd"),
       LibraryError::invalid_archive("Kindle 文件缺少 BOOKMOBI 标识")},
      {"record table cut off", truncated_table, kind_io},
      {"record offsets out of order", swapped, LibraryError::archive_limit("Kindle 记录大小无效")},
      {"record 0 too short for a MOBI header", palm_database({std::string(19, '\0'), JPEG}),
       LibraryError::invalid_archive("Kindle 文件缺少 MOBI 头")},
      {"first image index at the no-value marker", palm_database({mobi_header(6, NONE, {{201, be32(0)}}), JPEG}),
       LibraryError::invalid_archive("Kindle 封面记录越界")},
      {"offset plus index overflows", palm_database({mobi_header(6, 2, {{201, be32(NONE - 1)}}), JPEG}),
       LibraryError::invalid_archive("Kindle 封面记录越界")},
      {"cover index equal to the record count", palm_database({mobi_header(6, 1, {{201, be32(1)}}), JPEG}),
       LibraryError::invalid_archive("Kindle 封面记录越界")},
      {"EXTH record running past record 0",
       palm_database({mobi_header(6, 1, {{201, be32(0)}}).substr(0, 16 + 232 + 12 + 8), JPEG}),
       LibraryError::invalid_archive("Kindle EXTH 记录越界")},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::write_file(dir / "book.mobi", c.file);
    auto cover = extract_kindle_cover(dir / "book.mobi", dir.path());
    ASSERT_FALSE(cover) << c.name;
    EXPECT_EQ(cover.error(), c.error) << c.name << ": " << debug_string(cover.error());
    // A failed extraction must not leave a file behind under the name a JPEG cover would get.
    EXPECT_FALSE(fs::exists(dir / "cover.jpg")) << c.name;
  }
  test::TempDir dir;
  auto missing = extract_kindle_cover(dir / "none.mobi", dir.path());
  ASSERT_FALSE(missing);
  // Just the kind is compared, so the test does not depend on how the system words a missing file.
  EXPECT_EQ(missing.error().kind(), LibraryError::Kind::Io);
}

TEST(kindle_cover, cover_record_limit_is_24_mib) {
  // The zero padding brings the record to exactly the limit, JPEG bytes included, so this case
  // passes and one more byte fails.
  const std::string at_limit = JPEG + std::string(KINDLE_COVER_RECORD_LIMIT - JPEG.size(), '\0');
  test::TempDir dir;
  test::write_file(dir / "ok.mobi", palm_database({mobi_header(6, 1, {{201, be32(0)}}), at_limit}));
  auto ok = extract_kindle_cover(dir / "ok.mobi", dir.path());
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ(fs::file_size(**ok), KINDLE_COVER_RECORD_LIMIT);

  test::write_file(dir / "over.mobi", palm_database({mobi_header(6, 1, {{201, be32(0)}}), at_limit + "x"}));
  // The target directory does not exist beforehand, and the expected error is still the one about
  // record size.
  auto over = extract_kindle_cover(dir / "over.mobi", dir / "sub");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), LibraryError::archive_limit("Kindle 记录大小无效"));

  // Record 0 is held to 4 MiB.
  std::string big_header = mobi_header(6, 1, {{201, be32(0)}});
  // Padding goes after a complete EXTH block, so the header's content stays as it was and its
  // size, one byte over the limit, is what gets refused.
  big_header.resize(KINDLE_HEADER_RECORD_LIMIT + 1, '\0');
  test::write_file(dir / "big0.mobi", palm_database({big_header, JPEG}));
  auto big = extract_kindle_cover(dir / "big0.mobi", dir.path());
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), LibraryError::archive_limit("Kindle 记录大小无效"));
}

TEST(kindle_header, checks_in_order_and_reads_exth_fields) {
  const std::string full = mobi_header(6, 7, {{201, be32(3)}, {121, be32(40)}});
  struct Case {
    const char* name;
    std::string record;
    std::optional<LibraryError> error;
    // The initialisers below go by position: KF8 boundary (EXTH 121), cover offset (201, else
    // 202), version, first image index. The record named full therefore reads as {40, 3, 6, 7}.
    KindleHeaderInfo info;
  };
  std::string no_exth_magic = full;
  no_exth_magic.replace(16 + 232, 4, "EXTX");
  std::string exth_beyond = full.substr(0, 140);  // flag set, EXTH position past the end
  std::string length7 = mobi_header(6, 0, {{1, ""}});
  // Byte 264 is the length field of the first EXTH entry. A length of 7 cannot even cover the
  // entry's own 8 bytes of type and length.
  kindle_put_be32(length7, 16 + 232 + 12 + 4, 7);
  std::string count_too_big = mobi_header(6, 0, {});
  kindle_put_be32(count_too_big, 16 + 232 + 8, 3);  // three records claimed, none present (4 spare bytes)
  const auto inv = [](const char* d) { return std::optional<LibraryError>(LibraryError::invalid_archive(d)); };
  // The cut lengths each stop one byte short of a field: the magic ends at byte 20, the header
  // length at 24, the version at 40 and the first image index at 112. Since fields are checked in
  // that order, each cut gives its own error. An entry of length 8 carries no value, so the empty
  // 201 does not hide the 202 after it.
  const Case cases[] = {
      {"19 bytes", full.substr(0, 19), inv("Kindle 文件缺少 MOBI 头"), {}},
      {"no MOBI magic", std::string(200, 'x'), inv("Kindle 文件缺少 MOBI 头"), {}},
      {"23 bytes", full.substr(0, 23), inv("Kindle MOBI 头长度无效"), {}},
      {"39 bytes", full.substr(0, 39), inv("Kindle MOBI 版本无效"), {}},
      {"111 bytes", full.substr(0, 111), inv("Kindle 资源起点无效"), {}},
      {"131 bytes: no EXTH", full.substr(0, 131), std::nullopt, {std::nullopt, std::nullopt, 6, 7}},
      {"flag clear", mobi_header(8, 3, {}, false), std::nullopt, {std::nullopt, std::nullopt, 8, 3}},
      {"EXTH position past the end", exth_beyond, inv("Kindle EXTH 位置无效"), {}},
      {"EXTH magic missing", no_exth_magic, inv("Kindle 文件缺少 EXTH 头"), {}},
      {"record of length 7", length7, inv("Kindle EXTH 记录长度无效"), {}},
      {"count beyond the records", count_too_big, inv("Kindle EXTH 记录长度无效"), {}},
      {"zero EXTH records", mobi_header(6, 1, {}), std::nullopt, {std::nullopt, std::nullopt, 6, 1}},
      {"record of length 8 is skipped",
       mobi_header(6, 1, {{201, ""}, {202, be32(4)}}),
       std::nullopt,
       {std::nullopt, 4u, 6, 1}},
      {"cover and boundary", full, std::nullopt, {40u, 3u, 6, 7}},
      {"no-value marker everywhere",
       mobi_header(6, 1, {{201, be32(NONE)}, {202, be32(NONE)}, {121, be32(NONE)}}),
       std::nullopt,
       {std::nullopt, std::nullopt, 6, 1}},
  };
  for (const auto& c : cases) {
    auto info = read_kindle_header(c.record);
    if (c.error) {
      ASSERT_FALSE(info) << c.name;
      EXPECT_EQ(info.error(), *c.error) << c.name << ": " << debug_string(info.error());
    } else {
      ASSERT_TRUE(info) << c.name << ": " << debug_string(info.error());
      EXPECT_EQ(*info, c.info) << c.name;
    }
  }
  // The count field sits 4 bytes short of the end: the first record's start fits, its length does not.
  std::string short_tail = mobi_header(6, 0, {});
  // Removing the spare bytes leaves 260, the end of the EXTH head. With two bytes added back, the
  // entry the count promises has 2 bytes instead of the 4 in count_too_big, and the error differs
  // from that case.
  short_tail.resize(short_tail.size() - 4);
  kindle_put_be32(short_tail, 16 + 232 + 8, 1);
  short_tail += std::string(2, '\0');
  EXPECT_EQ(read_kindle_header(short_tail).error(), LibraryError::invalid_archive("Kindle EXTH 记录无效"));
}

TEST(kindle_sniff, image_types_by_first_bytes) {
  struct Case {
    std::string data;
    std::optional<std::string> type;
  };
  // Data containing zero bytes is built with an explicit length or the s suffix, as a plain
  // literal would end at the first zero. The last two ftyp cases pin the search window: 4 + 8 + 52
  // puts "avif" at byte 64, where it is not seen, and 4 + 8 + 48 puts it at 60, where it still
  // fits in the first 64 bytes.
  const Case cases[] = {
      {"\xFF\xD8\xFF", "jpg"},
      {"\xFF\xD8", std::nullopt},
      {std::string("\x89PNG\r\n\x1A\n", 8), "png"},
      {"\x89PNG\r\n\x1A", std::nullopt},
      {"GIF89a", "gif"},
      {"GIF8", "gif"},
      {"RIFF\x10\x00\x00\x00WEBP"s, "webp"},
      {"RIFF\x10\x00\x00\x00WEB"s, std::nullopt},  // 11 bytes
      {"BM", "bmp"},
      {"BMx", "bmp"},
      {std::string("\x00\x00\x01\x00", 4), "ico"},
      {std::string("\x00\x00\x00\x1C", 4) + "ftypavif", "avif"},
      {std::string("\x00\x00\x00\x1C", 4) + "ftypmif1\x00\x00\x00\x00mif1avis"s, "avif"},
      {std::string("\x00\x00\x00\x1C", 4) + "ftypheic\x00\x00\x00\x00mif1heic"s, std::nullopt},
      {std::string("\x00\x00\x00\x40", 4) + "ftypmif1" + std::string(52, 'x') + "avif", std::nullopt},  // at 64
      {std::string("\x00\x00\x00\x40", 4) + "ftypmif1" + std::string(48, 'x') + "avif", "avif"},        // at 60
      {"", std::nullopt},
      {"plain text", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_cover_image(c.data), c.type) << c.data;
}

}  // namespace
}  // namespace brelm
