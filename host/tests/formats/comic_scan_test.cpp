// Scanning comic sources: folders, archives, single images; the ordering, layout and limit rules; the extraction
// limits and refusals; the preview records.
#include <gtest/gtest.h>

#include "formats/comic_archive.hpp"
#include "formats/comic_scan.hpp"
#include "support/archive_fixture.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

namespace fs = std::filesystem;
using test::ZipEntrySpec;

// Each test owns one of these, with the comic under src and the extraction folder x beside it, so
// unpacked pages cannot land among the files being scanned.
struct Scan {
  test::TempDir dir{"scan"};
  fs::path source() const { return dir / "src"; }
  fs::path extraction() const { return dir / "x"; }
  void file(const std::string& rel, const std::string& data = "img") { test::write_file(source() / rel, data); }
  // The visit counter starts at zero for every run, so repeated runs on one Scan do not use up
  // each other's entry limit.
  LibraryResult<std::vector<ComicSourceVolume>> run(const fs::path& from) const {
    std::uint64_t visits = 0;
    return scan_comic_source(from, extraction(), 0, visits);
  }
  LibraryResult<std::vector<ComicSourceVolume>> run() const { return run(source()); }
};

// "title: page, page | title: page" with page names relative to nothing but their file names.
std::string layout(const LibraryResult<std::vector<ComicSourceVolume>>& r) {
  // Success and failure end up in one string, so a table row needs a single expected value. Two
  // volumes come out as "A: 1.jpg | B: 1.jpg". The folder of a page is lost here, so only the
  // volume title tells the two pages apart.
  if (!r) return "error: " + library_error_message(r.error());
  std::string out;
  for (const auto& v : *r) {
    if (!out.empty()) out += " | ";
    out += v.title + ":";
    for (const auto& p : v.pages) out += " " + p.filename().string();
  }
  return out;
}

TEST(comic_scan, folder_layouts) {
  struct Case {
    const char* name;
    std::vector<const char*> files;
    const char* want;
  };
  // In "order", digits compare as numbers, so page2 precedes page10, while names that tie, such as
  // 01 and 1, still have a fixed order. A cover beside volume folders is dropped even when
  // extra.jpg keeps the top folder alive as a volume, but a folder holding nothing else keeps its
  // covers. Only the exact spelling __MACOSX is skipped; __macosx counts as an ordinary volume.
  // One PDF in a subfolder refuses the whole source, although 1.jpg could be read.
  const Case cases[] = {
      {"order", {"Comic/page10.jpg", "Comic/page2.jpg", "Comic/01.jpg", "Comic/1.jpg", "Comic/Page1.jpg",
                 "Comic/page1.jpg"},
       "Comic: 01.jpg 1.jpg Page1.jpg page1.jpg page2.jpg page10.jpg"},
      {"cover dropped", {"Comic/cover.jpg", "Comic/Vol 1/1.jpg", "Comic/Vol 2/1.jpg"}, "Vol 1: 1.jpg | Vol 2: 1.jpg"},
      {"extras kept", {"Comic/cover.jpg", "Comic/extra.jpg", "Comic/Vol 1/1.jpg"}, "Comic: extra.jpg | Vol 1: 1.jpg"},
      {"only covers", {"Comic/cover.jpg", "Comic/folder.png"}, "Comic: cover.jpg folder.png"},
      {"skips", {"Comic/.DS_Store", "Comic/._001.jpg", "Comic/__MACOSX/x.jpg", "Comic/__macosx/y.jpg",
                 "Comic/notes.txt", "Comic/Thumbs.db", "Comic/empty/readme.txt", "Comic/2.jpg"},
       "Comic: 2.jpg | __macosx: y.jpg"},
      {"nothing", {"Comic/a.txt"}, "error: 没有找到可阅读的漫画图片"},
      {"pdf inside", {"Comic/1.jpg", "Comic/sub/book.PDF"}, "error: 目录内的 PDF/EPUB 请通过漫画文件入口单独导入"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tree for each row, as every row uses the same Comic folder.
    Scan s;
    for (auto f : c.files) s.file(f);
    EXPECT_EQ(layout(s.run(s.source() / "Comic")), c.want);
  }
}

TEST(comic_scan, single_image_links_and_bad_sources) {
  Scan s;
  s.file("one.png");
  s.file("book.txt");
  // A lone picture gets a fixed volume title, not one taken from its file name.
  EXPECT_EQ(layout(s.run(s.source() / "one.png")), "单卷: one.png");
  EXPECT_EQ(layout(s.run(s.source() / "book.txt")), "error: 请选择图片目录、ZIP/CBZ 或 RAR/CBR");
  // A link given as the source and a link found inside the tree are refused with different
  // messages, so both are tested.
  fs::create_directory_symlink(s.source(), s.dir / "link");
  EXPECT_EQ(layout(s.run(s.dir / "link")), "error: 漫画导入不接受符号链接");
  s.file("tree/1.jpg");
  // The link has a picture's name and leads to a real picture, so nothing but its being a link can
  // cause the refusal. The tree folder must already exist, which writing 1.jpg took care of.
  fs::create_symlink(s.source() / "one.png", s.source() / "tree" / "2.jpg");
  EXPECT_EQ(layout(s.run(s.source() / "tree")), "error: 漫画目录包含链接，请使用实际文件");
}

TEST(comic_scan, depth_and_visit_limits) {
  Scan s;
  std::string deep = "Comic";
  // 32 nested folders below Comic are still accepted, and the volume is named after the innermost
  // one.
  for (int i = 0; i < 32; ++i) deep += "/d";
  s.file(deep + "/1.jpg");
  EXPECT_EQ(layout(s.run(s.source() / "Comic")), "d: 1.jpg");
  // One level more fails the whole scan; the page found at level 32 is not returned as a partial
  // result.
  s.file(deep + "/d/2.jpg");
  EXPECT_EQ(layout(s.run(s.source() / "Comic")), "error: 归档内容超出安全限制：目录层级或条目数量超过安全上限");

  Scan wide;
  // The folders are empty, so this limit counts entries visited and not pages found. With 1.jpg,
  // Comic holds 20,001 entries.
  for (int i = 0; i < 20'000; ++i) fs::create_directories(wide.source() / "Comic" / std::to_string(i));
  wide.file("Comic/1.jpg");
  EXPECT_EQ(layout(wide.run(wide.source() / "Comic")), "error: 归档内容超出安全限制：目录层级或条目数量超过安全上限");
}

// Only the last extension is removed, so Vol.01.cbz becomes Vol.01. A single inner folder does not
// name the volume: inner.zip gives "inner", not "pages". With several volumes, loose pages take
// the archive's name and folders keep their own, while nested.zip is passed over. All three runs
// share one extraction folder, so pages of one archive must not show up in the next.
TEST(comic_scan, archive_volumes_take_their_titles) {
  Scan s;
  fs::create_directories(s.source());
  test::write_zip(s.source() / "Vol.01.cbz", {{"1.jpg", "a"}, {"2.jpg", "b"}});
  test::write_zip(s.source() / "inner.zip", {{"pages/1.jpg", "a"}});
  test::write_zip(s.source() / "Two.cbz", {{"top.jpg", "t"}, {"A/1.jpg", "a"}, {"B/1.jpg", "b"}, {"nested.zip", "z"}});
  EXPECT_EQ(layout(s.run(s.source() / "Vol.01.cbz")), "Vol.01: 1.jpg 2.jpg");
  EXPECT_EQ(layout(s.run(s.source() / "inner.zip")), "inner: 1.jpg");
  EXPECT_EQ(layout(s.run(s.source() / "Two.cbz")), "Two: top.jpg | A: 1.jpg | B: 1.jpg");
}

TEST(archive_extract, zip_refusals_before_anything_is_written) {
  struct Case {
    const char* name;
    std::vector<ZipEntrySpec> entries;
    const char* want;
  };
  std::vector<ZipEntrySpec> many;
  // These are empty text files, so entries that are not pages count towards the limit too.
  for (int i = 0; i < 20'001; ++i) many.push_back({"p" + std::to_string(i) + ".txt", "", ZipEntrySpec::Kind::File, false});
  // A single bad name refuses the whole archive, even after a good entry as in "dotdot". The
  // device and trailing dot rows are names Windows treats specially: aux stays reserved with an
  // extension, and a final dot is stripped.
  const Case cases[] = {
      {"dotdot", {{"ok.jpg", "a"}, {"../x.jpg", "b"}}, "漫画压缩包包含不安全路径"},
      {"double slash", {{"a//b.jpg", "b"}}, "漫画压缩包包含不安全路径"},
      {"drive", {{"C:/x.jpg", "b"}}, "漫画压缩包包含不安全路径"},
      {"device", {{"aux.jpg", "b"}}, "漫画压缩包包含不安全路径"},
      {"trailing dot", {{"x.jpg.", "b"}}, "漫画压缩包包含不安全路径"},
      {"symlink", {{"l.jpg", "", ZipEntrySpec::Kind::Symlink, true, "/etc/passwd"}}, "漫画压缩包包含不安全路径"},
      {"too many", many, "归档内容超出安全限制：条目数超过 20000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::write_zip(dir / "a.zip", c.entries);
    fs::create_directories(dir / "out");
    auto r = extract_zip_comic(dir / "a.zip", dir / "out");
    ASSERT_FALSE(r);
    EXPECT_EQ(library_error_message(r.error()), c.want);
  }
  // Names are checked on every entry; a directory entry passes and writes nothing.
  test::TempDir dir;
  // CONSOLE.jpg merely begins with the reserved name CON, so the device check has to compare the
  // whole stem.
  test::write_zip(dir / "ok.zip", {{"a/b/", "", ZipEntrySpec::Kind::Directory}, {"a/b/1.jpg", "x"}, {"CONSOLE.jpg", "y"}});
  fs::create_directories(dir / "out");
  ASSERT_TRUE(extract_zip_comic(dir / "ok.zip", dir / "out"));
  EXPECT_EQ(test::read_file(dir / "out" / "a" / "b" / "1.jpg"), "x");
  EXPECT_TRUE(fs::exists(dir / "out" / "CONSOLE.jpg"));
}

TEST(archive_extract, lying_sizes_are_capped_on_actual_bytes) {
  test::TempDir dir;
  std::string big(300'000, 'x');
  test::write_zip(dir / "a.zip", {{"1.jpg", big}});
  // The header now claims 1,000 bytes while the data still unpacks to 300,000, so a check of
  // declared sizes alone would let it through.
  ASSERT_TRUE(test::forge_declared_size(dir / "a.zip", "1.jpg", 1000));
  fs::create_directories(dir / "out");
  auto r = extract_zip_comic(dir / "a.zip", dir / "out");
  ASSERT_FALSE(r);  // more bytes than the header declared never reach the disk as a page
  // A partial file does remain after the failure; this form of file_size throws if 1.jpg is
  // absent.
  EXPECT_LT(fs::file_size(dir / "out" / "1.jpg"), big.size());
}

TEST(comic_scan, preview_records) {
  Scan s;
  s.file("Comic/1.jpg");
  s.file("Comic/2.jpg");
  s.file("book.EPUB", "epub");
  test::write_zip(s.source() / "Vol.01.cbz", {{"a/1.jpg", "x"}, {"a/2.jpg", "y"}, {"a/3.jpg", "z"}});
  // Archives unpack into a staging folder of the library, which nothing outlives.
  const fs::path library = s.dir / "data" / "library";
  auto preview = [&](const std::vector<std::string>& paths) { return preview_comic_import(library, paths); };
  // Records come back in the order of the paths, which the indexes below rely on.
  auto r = preview({(s.source() / "Comic").string(), (s.source() / "book.EPUB").string(),
                    (s.source() / "Vol.01.cbz").string()});
  ASSERT_TRUE(r) << library_error_message(r.error());
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].title, "Comic");
  ASSERT_EQ((*r)[0].volumes.size(), 1u);
  EXPECT_EQ((*r)[0].volumes[0].page_count, 2u);
  EXPECT_EQ((*r)[1].title, "book.EPUB");
  EXPECT_EQ((*r)[1].volumes[0].title, "EPUB");
  // The file holds just the text "epub" and the preview still succeeds, with a page count of 0.
  EXPECT_EQ((*r)[1].volumes[0].page_count, 0u);
  ASSERT_EQ((*r)[2].volumes.size(), 1u);
  EXPECT_EQ((*r)[2].volumes[0].title, "Vol.01");
  EXPECT_EQ((*r)[2].volumes[0].page_count, 3u);
  // is_empty throws for a missing path, so the preview must also leave the library folder itself
  // in place.
  EXPECT_TRUE(fs::is_empty(library));
  // The same path repeated counts each time: 101 copies are refused and 100 are accepted.
  std::vector<std::string> too_many(101, (s.source() / "Comic").string());
  EXPECT_EQ(library_error_message(preview(too_many).error()), "一次最多导入 100 部漫画");
  EXPECT_TRUE(preview(std::vector<std::string>(100, (s.source() / "Comic").string())));
  // The readable archive comes first, so the missing path fails the call after a source that needs
  // unpacking. The result is an error for the whole list, and no staging folder may remain.
  auto failed = preview({(s.source() / "Vol.01.cbz").string(), (s.dir / "missing").string()});
  EXPECT_FALSE(failed);
  EXPECT_TRUE(fs::is_empty(library));
}

}  // namespace
}  // namespace brelm

#include "support/rar_fixture.hpp"

namespace brelm {
namespace {

using test::RarEntrySpec;

// Builds the archive with `make`, extracts it into the out folder beside it, and reduces the
// result to "ok" or the error text. `dir` must exist, and callers can look in its out folder
// afterwards.
std::string extract_rar_message(const std::function<void(const fs::path&)>& make, const fs::path& dir) {
  make(dir / "a.cbr");
  fs::create_directories(dir / "out");
  auto r = extract_rar_comic(dir / "a.cbr", dir / "out");
  return r ? "ok" : library_error_message(r.error());
}

TEST(archive_extract, rar4_and_rar5_stored_archives) {
  for (bool five : {false, true}) {
    SCOPED_TRACE(five ? "RAR5" : "RAR4");
    test::TempDir dir;
    // The text file is skipped without failing the archive, unlike the unsafe entries below.
    std::vector<RarEntrySpec> entries = {{"Vol 1", "", true}, {"Vol 1/001.jpg", "one"}, {"Vol 1/002.png", "two"},
                                         {"notes.txt", "skip"}};
    auto write = [&](const fs::path& p, const std::vector<RarEntrySpec>& e) {
      five ? test::write_rar5(p, e) : test::write_rar4(p, e);
    };
    EXPECT_EQ(extract_rar_message([&](const fs::path& p) { write(p, entries); }, dir.path()), "ok");
    EXPECT_EQ(test::read_file(dir / "out" / "Vol 1" / "002.png"), "two");
    EXPECT_FALSE(fs::exists(dir / "out" / "notes.txt"));

    // The last row stores one byte but declares 268,435,457, which is 256 MiB plus one, so the
    // declared size alone is enough for a refusal.
    const std::pair<std::vector<RarEntrySpec>, const char*> bad[] = {
        {{{"../x.jpg", "a"}}, "归档内容超出安全限制：RAR 超出安全上限或包含不安全路径"},
        {{{"l.jpg", "/etc/passwd", false, std::nullopt, true}}, "归档内容超出安全限制：RAR 超出安全上限或包含不安全路径"},
        {{{"big.jpg", "a", false, 268'435'457}}, "归档内容超出安全限制：RAR 超出安全上限或包含不安全路径"},
    };
    for (const auto& [spec, want] : bad) {
      test::TempDir d;
      EXPECT_EQ(extract_rar_message([&](const fs::path& p) { write(p, spec); }, d.path()), want);
    }
    // A header whose checksum no longer matches.
    test::TempDir damaged;
    write(damaged / "a.cbr", {{"001.jpg", "one"}});
    std::string bytes = test::read_file(damaged / "a.cbr");
    // Replacing one letter keeps every length and offset intact, so only the checksum can give the
    // damage away.
    bytes[bytes.find("001.jpg")] = 'X';
    test::write_file(damaged / "a.cbr", bytes);
    fs::create_directories(damaged / "out");
    auto r = extract_rar_comic(damaged / "a.cbr", damaged / "out");
    ASSERT_FALSE(r);
    EXPECT_EQ(library_error_message(r.error()), "RAR 内容读取失败，可能已损坏或需要密码");
  }
}

TEST(archive_extract, rar_encrypted_and_solid) {
  test::TempDir dir;
  // Encryption gets the same message as damage, which is why that text mentions both.
  EXPECT_EQ(extract_rar_message([](const fs::path& p) { test::write_rar4(p, {{"1.jpg", "x", false, std::nullopt, false, true}}); },
                                dir.path()),
            "RAR 内容读取失败，可能已损坏或需要密码");
  test::TempDir solid;
  std::string got = extract_rar_message(
      [](const fs::path& p) { test::write_rar4(p, {{"1.jpg", "one"}, {"2.jpg", "two"}}, true); }, solid.path());
  // The RAR reader cannot unpack solid RAR4 archives: they fail with the RAR text, never with half the pages.
  EXPECT_EQ(got, "RAR 内容读取失败，可能已损坏或需要密码");
}

// The extension is wrong in both directions, so the reader has to be chosen by content, while the
// title still comes from the file name.
TEST(comic_scan, cbr_that_is_really_a_zip_is_read) {
  Scan s;
  fs::create_directories(s.source());
  test::write_zip(s.source() / "Vol.02.cbr", {{"1.jpg", "a"}});
  test::write_rar4(s.source() / "Vol.03.cbz", {{"1.jpg", "b"}});
  EXPECT_EQ(layout(s.run(s.source() / "Vol.02.cbr")), "Vol.02: 1.jpg");
  EXPECT_EQ(layout(s.run(s.source() / "Vol.03.cbz")), "Vol.03: 1.jpg");
}

}  // namespace
}  // namespace brelm
