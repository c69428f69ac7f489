// The comic manifest: byte-exact written form, the strict reader's error table and limits, and the fingerprint.
#include <gtest/gtest.h>

#include "formats/comic_manifest.hpp"
#include "platform/crypto.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

// Writes manifests with comic_manifest_bytes, alters the text or the structure, and reads the
// result back to compare the exact error message. Most cases sit in pairs on both sides of a
// limit, so a bound that moves by one fails a test. The file reader is checked for its size limit
// apart from the parser, and the fingerprint is rebuilt by hand from raw bytes. The two digests
// only need the right form; no page or package with that content exists.
const std::string HASH_A(64, 'a');
const std::string HASH_B(64, 'b');

// The title holds a quote, a slash and a backslash to exercise the escaping. The sizes differ from
// each other, and HASH_A occurs once in the text, so the error table can aim a replacement at one
// field.
ComicManifest one_page_manifest() {
  return ComicManifest{1, "Comic \"1\"/\\", {{"Vol 1", HASH_A, 1234, {{"0001.jpg", HASH_B, 100, 800, 1200}}}}};
}

// Folds success into "ok" so that accepted and refused texts fit in one table.
std::string message_of(std::string_view bytes) {
  auto r = parse_comic_manifest(bytes);
  return r ? std::string("ok") : library_error_message(r.error());
}

// A manifest text with `packages` packages of `pages` pages each, page sizes `page_size`.
std::string manifest_text(int packages, int pages, std::uint64_t page_size = 1, const std::string& extra = "") {
  ComicManifest m{1, "t", {}};
  for (int p = 0; p < packages; ++p) {
    ComicPackage pkg{"v", HASH_A, 10, {}};
    // Naming pages by index keeps entries distinct inside a package; a repeated entry would be
    // refused before the limit under test is reached.
    for (int i = 0; i < pages; ++i) pkg.pages.push_back({std::to_string(i) + ".jpg", HASH_B, page_size, 1, 1});
    m.packages.push_back(std::move(pkg));
  }
  std::string text = comic_manifest_bytes(m);
  if (!extra.empty()) text.insert(text.size() - 1, extra);
  return text;
}

TEST(comic_manifest, written_form_is_byte_exact_and_reads_back) {
  auto m = one_page_manifest();
  // The tab must come out as the escape \t, while the Chinese character stays as plain UTF-8.
  m.packages[0].pages[0].entry = "页\t1.jpg";
  std::string bytes = comic_manifest_bytes(m);
  EXPECT_EQ(bytes,
            "{\"manifestVersion\":1,\"title\":\"Comic \\\"1\\\"/\\\\\",\"packages\":[{\"title\":\"Vol 1\",\"sha256\":\"" +
                HASH_A + "\",\"sizeBytes\":1234,\"pages\":[{\"entry\":\"页\\t1.jpg\",\"sha256\":\"" + HASH_B +
                "\",\"sizeBytes\":100,\"width\":800,\"height\":1200}]}]}");
  m.packages[0].pages[0].entry = "0001.jpg";
  auto back = parse_comic_manifest(comic_manifest_bytes(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
}

TEST(comic_manifest, reader_error_table) {
  std::string good = comic_manifest_bytes(one_page_manifest());
  // Changes the first match in a fresh copy of the good text. The searched text must occur in it,
  // otherwise find gives npos and replace throws.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // The message tells which stage refused the text. Unknown or repeated keys, trailing text and
  // numbers that do not fit the type come first (4294967296 is one more than 32 bits hold), then
  // version and emptiness, then package fields, then page fields. The area limit is on the
  // product: 10000 x 10000 is 100,000,000 pixels and passes, one more row does not.
  const std::pair<std::string, std::string> cases[] = {
      {good, "ok"},
      {replace(HASH_A, std::string(64, 'A')), "ok"},
      {replace("\"height\":1200}", "\"height\":1200,\"cover\":true}"), "漫画资源需要重新导入"},
      {good + " x", "漫画资源需要重新导入"},
      {replace("\"width\":800", "\"width\":-1"), "漫画资源需要重新导入"},
      {replace("\"width\":800", "\"width\":1.5"), "漫画资源需要重新导入"},
      {replace("\"width\":800", "\"width\":4294967296"), "漫画资源需要重新导入"},
      {replace("\"title\":\"Vol 1\",", "\"title\":\"Vol 1\",\"title\":\"x\","), "漫画资源需要重新导入"},
      {replace("\"manifestVersion\":1", "\"manifestVersion\":2"), "没有找到可阅读的漫画图片"},
      {manifest_text(0, 0), "没有找到可阅读的漫画图片"},
      {replace(HASH_A, std::string(63, 'a')), "漫画资源清单无效"},
      {replace(HASH_A, std::string(63, 'a') + "g"), "漫画资源清单无效"},
      {replace("\"sizeBytes\":1234", "\"sizeBytes\":2164260864"), "ok"},
      {replace("\"sizeBytes\":1234", "\"sizeBytes\":2164260865"), "漫画资源清单无效"},
      {replace("\"sizeBytes\":100", "\"sizeBytes\":268435456"), "ok"},
      {replace("\"sizeBytes\":100", "\"sizeBytes\":268435457"), "漫画页面索引无效"},
      {replace("\"width\":800,\"height\":1200", "\"width\":10000,\"height\":10000"), "ok"},
      {replace("\"width\":800,\"height\":1200", "\"width\":10000,\"height\":10001"), "漫画页面索引无效"},
      {replace("\"width\":800", "\"width\":0"), "漫画页面索引无效"},
      {replace("0001.jpg", "../0001.jpg"), "漫画页面索引无效"},
      {replace("0001.jpg", "aux.jpg"), "漫画页面索引无效"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(message_of(text), want) << text.substr(0, 200);
}

TEST(comic_manifest, counts_and_sizes_at_their_limits) {
  // Two packages of 10,000 pages make exactly the 20,000 allowed for the whole manifest.
  EXPECT_EQ(message_of(manifest_text(2, 10'000)), "ok");
  EXPECT_EQ(message_of(manifest_text(1, 20'001)), "漫画资源清单无效");  // a package's own page count
  // The 20,001st page over the whole manifest.
  ComicManifest m{1, "t", {}};
  // The packages hold 10,000, 10,000 and 1 pages. Each is fine alone, so the refusal can only come
  // from the running total.
  for (int p = 0; p < 3; ++p) {
    ComicPackage pkg{"v", HASH_A, 10, {}};
    for (int i = 0; i < (p == 2 ? 1 : 10'000); ++i) pkg.pages.push_back({std::to_string(i) + ".jpg", HASH_B, 1, 1, 1});
    m.packages.push_back(std::move(pkg));
  }
  EXPECT_EQ(message_of(comic_manifest_bytes(m)), "归档内容超出安全限制：漫画索引超过安全上限");
  // Pages of one package adding up to exactly 2 GiB pass; one byte more does not; spread over two packages they do.
  EXPECT_EQ(message_of(manifest_text(1, 8, 268'435'456)), "ok");
  // Eight pages of 268,435,456 bytes are 2,147,483,648 bytes, and the ninth adds the one byte too
  // many. Every page is within its own limit, and the package size of 10 is not compared with the
  // sum.
  ComicManifest big{1, "t", {{"v", HASH_A, 10, {}}}};
  for (int i = 0; i < 8; ++i) big.packages[0].pages.push_back({std::to_string(i) + ".jpg", HASH_B, 268'435'456, 1, 1});
  big.packages[0].pages.push_back({"x.jpg", HASH_B, 1, 1, 1});
  EXPECT_EQ(message_of(comic_manifest_bytes(big)), "归档内容超出安全限制：漫画索引超过安全上限");
  // The same entry twice in one package, and a page breaking both a limit and a page rule.
  ComicManifest dup{1, "t", {{"v", HASH_A, 10, {{"a.jpg", HASH_B, 1, 1, 1}, {"a.jpg", HASH_B, 1, 0, 0}}}}};
  // A page of 0 x 0 alone gives the page index message. The limit message here shows that the
  // repeated entry is noticed first.
  EXPECT_EQ(message_of(comic_manifest_bytes(dup)), "归档内容超出安全限制：漫画索引超过安全上限");
  // Entry names need to be unique only within their own package.
  ComicManifest two{1, "t", {{"v", HASH_A, 10, {{"a.jpg", HASH_B, 1, 1, 1}}}, {"w", HASH_A, 10, {{"a.jpg", HASH_B, 1, 1, 1}}}}};
  EXPECT_EQ(message_of(comic_manifest_bytes(two)), "ok");
}

TEST(comic_manifest, file_size_limit_is_checked_before_parsing) {
  test::TempDir dir;
  std::string good = manifest_text(1, 1);
  std::string padded = good;
  padded.resize(COMIC_MANIFEST_MAX_BYTES, ' ');  // trailing white space is allowed
  test::write_file(dir / "ok.json", padded);
  EXPECT_TRUE(read_comic_manifest(dir / "ok.json"));
  // The text would still parse with one more space, so only the file size can be the reason for
  // the refusal.
  padded.push_back(' ');
  test::write_file(dir / "big.json", padded);
  auto big = read_comic_manifest(dir / "big.json");
  ASSERT_FALSE(big);
  EXPECT_EQ(library_error_message(big.error()), "漫画清单过大");
  auto missing = read_comic_manifest(dir / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), LibraryError::Kind::Io);
}

TEST(comic_manifest, fingerprint_depends_on_page_digests_only) {
  test::TempDir dir;
  test::write_file(dir / "p1.jpg", "page one");
  test::write_file(dir / "p2.jpg", "page two");
  auto fp = comic_fingerprint({{"Vol 1", {dir / "p1.jpg", dir / "p2.jpg"}}});
  ASSERT_TRUE(fp);
  // By hand: the domain with its zero byte, the counts big-endian, the raw digests.
  std::string seq = std::string("brelm-comic-fingerprint-v1", 26) + '\0';
  // One volume, then two pages, eight bytes each. The explicit lengths are needed because a string
  // built from the bare literal would end at its first zero byte.
  seq += std::string("\0\0\0\0\0\0\0\1", 8) + std::string("\0\0\0\0\0\0\0\2", 8);
  // Turns each pair of hex digits into one byte, so a digest of 64 characters adds 32 bytes.
  auto raw = [](const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
  };
  seq += raw(sha256_hex("page one")) + raw(sha256_hex("page two"));
  EXPECT_EQ(*fp, sha256_hex(seq));

  // Titles, entry names, package digest and sizes all differ from the files above; only the page
  // digests and their grouping are the same.
  ComicManifest m{1, "other title",
                  {{"renamed", HASH_A, 999,
                    {{"x.png", sha256_hex("page one"), 8, 1, 1}, {"y.png", sha256_hex("page two"), 8, 2, 2}}}}};
  EXPECT_EQ(comic_fingerprint_of_manifest(m), *fp);
  // Digests are hashed as bytes, not as text, so upper case hex must not change the result.
  for (auto& c : m.packages[0].pages[0].sha256) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(comic_fingerprint_of_manifest(m), *fp);
  // Same pages split into two volumes is another comic.
  auto split = comic_fingerprint({{"a", {dir / "p1.jpg"}}, {"b", {dir / "p2.jpg"}}});
  // The page counts are part of the hashed bytes: 2, 1, 1 here against 1, 2 before.
  EXPECT_NE(*split, *fp);
  EXPECT_FALSE(comic_fingerprint({{"a", {dir / "missing.jpg"}}}));
}

}  // namespace
}  // namespace brelm
