// Volume packages: deterministic stored ZIPs named by their SHA-256, entry names and order, shared identical
// volumes, the limits, and the presence check.
#include <gtest/gtest.h>
#include <zlib.h>

#include "formats/comic_package.hpp"
#include "platform/archive_reader.hpp"
#include "platform/crypto.hpp"
#include "support/archive_fixture.hpp"
#include "support/images_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

namespace fs = std::filesystem;

// Writes small images into a temporary directory, builds volume packages from them and reads the
// packages back through the archive reader. Sources go under src and results under
// staging/volumes, where each file is named by the digest that the returned manifest gives. The
// manifest is thus the link between the builder, the files on disk and the presence check. Pages
// that only need a size use a bare PNG header instead of a real image.
std::string tiny_png(std::uint32_t w = 4, std::uint32_t h = 3) {
  return test::encode_png_bytes(test::make_page(w, h, {255, 255, 255}, {0, 0, 0}, 1, 1, 1, 1));
}

// Only a PNG signature and header claiming the size: the probe reads no further.
std::string png_header(std::uint32_t w, std::uint32_t h) {
  std::string ihdr = "IHDR";
  // PNG stores its numbers with the highest byte first. Width and height with the five bytes below
  // make the 13 bytes that the chunk length 0x0d announces.
  for (std::uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(static_cast<char>((v >> shift) & 0xff));
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  // The checksum of a PNG chunk covers its type and data but not the length, so it is taken before
  // the signature and length are put in front.
  std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), ihdr.size()));
  std::string out("\x89PNG\r\n\x1a\n\x00\x00\x00\x0d", 12);
  out += ihdr;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((crc >> shift) & 0xff));
  return out + std::string(64, '\0');
}

// Lists names in stored order. A read error ends the loop just as the end of the archive does, so
// a damaged package shows up as missing names.
std::vector<std::string> entry_names(const fs::path& package) {
  std::vector<std::string> names;
  auto reader = ArchiveReader::open(package, ArchiveFormat::Zip);
  EXPECT_TRUE(reader);
  for (;;) {
    auto next = reader->next_entry();
    if (!next || !*next) break;
    names.push_back((*next)->name);
  }
  return names;
}

struct Fixture {
  test::TempDir dir{"pkg"};
  fs::path page(const std::string& rel, const std::string& bytes) {
    test::write_file(dir / "src" / rel, bytes);
    return dir / "src" / rel;
  }
  // Each call within a test uses the same staging directory, so packages from earlier calls may
  // still be there.
  LibraryResult<ComicManifest> build(const std::vector<ComicSourceVolume>& volumes) {
    return build_comic_volumes(dir / "staging", "My Comic", volumes);
  }
};

TEST(comic_package, volumes_become_stored_packages_in_page_order) {
  Fixture f;
  std::string png = tiny_png();
  std::string jpg = test::encode_jpeg(test::make_page(8, 6, {255, 255, 255}, {0, 0, 0}, 1, 1, 2, 2));
  // The three spellings of the extension all become .jpg, and the number is the place in the
  // volume, counted from 1 for each volume.
  ComicSourceVolume one{"Vol 1", {f.page("a/1.JPEG", jpg), f.page("a/2.jpg", jpg), f.page("a/3.jpeg", jpg)}};
  ComicSourceVolume two{"Vol 2", {f.page("b/x.png", png), f.page("b/y.png", png)}};
  auto m = f.build({one, two});
  ASSERT_TRUE(m) << library_error_message(m.error());
  ASSERT_EQ(m->packages.size(), 2u);
  EXPECT_EQ(m->title, "My Comic");
  EXPECT_EQ(m->packages[0].title, "Vol 1");
  EXPECT_EQ(m->packages[0].pages[2].entry, "page_000003.jpg");
  EXPECT_EQ(m->packages[0].pages[0].width, 8u);
  EXPECT_EQ(m->packages[0].pages[0].sha256, sha256_hex(jpg));
  EXPECT_EQ(m->packages[1].pages[1].entry, "page_000002.png");
  fs::path first = f.dir / "staging" / "volumes" / (m->packages[0].sha256 + ".cbz");
  EXPECT_EQ(entry_names(first), (std::vector<std::string>{"page_000001.jpg", "page_000002.jpg", "page_000003.jpg"}));
  // Name, manifest and content must agree, because the digest is the only way from a manifest to
  // its package file.
  EXPECT_EQ(*sha256_file_hex(first), m->packages[0].sha256);
  EXPECT_EQ(fs::file_size(first), m->packages[0].size_bytes);
  EXPECT_EQ(read_archive_entry(first, ArchiveFormat::Zip, "page_000002.jpg", 1 << 20,
                               LibraryError::archive_limit("x"))
                .value(),
            jpg);
  // No temporary file stays behind.
  for (const auto& e : fs::directory_iterator(f.dir / "staging" / "volumes"))
    EXPECT_EQ(e.path().extension(), ".cbz");
}

TEST(comic_package, the_same_pages_give_the_same_bytes_and_identical_volumes_share_a_file) {
  Fixture f;
  std::string png = tiny_png();
  // The volumes differ in title and source paths but not in page bytes. Neither may reach the
  // package, or the digests would differ and two files would be written.
  ComicSourceVolume a{"A", {f.page("a/1.png", png), f.page("a/2.png", png)}};
  ComicSourceVolume b{"B", {f.page("b/1.png", png), f.page("b/2.png", png)}};
  auto m = f.build({a, b});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->packages[0].sha256, m->packages[1].sha256);
  EXPECT_EQ(std::distance(fs::directory_iterator(f.dir / "staging" / "volumes"), fs::directory_iterator()), 1);
  auto again = build_comic_volumes(f.dir / "other", "My Comic", {a});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->packages[0].sha256, m->packages[0].sha256);
  // Both ways to the fingerprint, from the finished manifest and from the source files, have to
  // agree for the same comic.
  EXPECT_EQ(comic_fingerprint_of_manifest(*m), *comic_fingerprint({a, b}));
}

TEST(comic_package, refusals) {
  Fixture f;
  std::string png = tiny_png();
  auto message = [&](const std::vector<ComicSourceVolume>& v) {
    auto r = f.build(v);
    return r ? std::string("ok") : library_error_message(r.error());
  };
  fs::path good = f.page("good.png", png);
  // One path repeated 20,001 times is enough to pass the page limit without writing that many
  // files.
  EXPECT_EQ(message({{"v", std::vector<fs::path>(20'001, good)}}), "归档内容超出安全限制：漫画总页数超过安全上限");
  EXPECT_FALSE(fs::exists(f.dir / "staging" / "volumes" / "x"));
  EXPECT_EQ(message({{"v", {}}}), "归档内容超出安全限制：分卷页数超出安全上限");
  EXPECT_EQ(message({{"v", {f.page("fake.jpg", "not an image at all")}}}), "漫画图片无效");
  EXPECT_EQ(message({{"v", {f.page("wide.png", png_header(10'000, 10'001))}}}),
            "归档内容超出安全限制：单页像素数量超过安全上限");
  // Exactly 100,000,000 pixels is still accepted. The file has no image data, so the builder goes
  // by the header and does not decode the page.
  EXPECT_EQ(message({{"v", {f.page("square.png", png_header(10'000, 10'000))}}}), "ok");
  // Only the start of the message is compared, since the rest depends on the file error. A result
  // of 0 from rfind at position 0 means that the text begins with it.
  EXPECT_EQ(message({{"v", {f.dir / "src" / "missing.png"}}}).rfind("文件操作失败：", 0), 0u);
}

TEST(comic_package, presence_check) {
  Fixture f;
  std::string png = tiny_png();
  auto m = f.build({{"v", {f.page("1.png", png)}}});
  ASSERT_TRUE(m);
  fs::path comic = f.dir / "staging";
  test::write_file(comic / "manifest.json", comic_manifest_bytes(*m));
  // The star reads the answer inside the result; without it, as in the last check, the test is
  // whether there was an answer at all.
  EXPECT_TRUE(*comic_packages_present(comic / "manifest.json"));
  fs::path package = comic / "volumes" / (m->packages[0].sha256 + ".cbz");
  // One missing byte is enough, so the check compares the size with the manifest and does not stop
  // at the file's existence.
  fs::resize_file(package, fs::file_size(package) - 1);
  EXPECT_FALSE(*comic_packages_present(comic / "manifest.json"));
  fs::remove(package);
  EXPECT_FALSE(*comic_packages_present(comic / "manifest.json"));
  // A directory with the right name must not count as a package.
  fs::create_directory(package);
  EXPECT_FALSE(*comic_packages_present(comic / "manifest.json"));
  // A manifest that cannot be read is an error, not the answer that packages are absent.
  test::write_file(comic / "manifest.json", "{}");
  EXPECT_FALSE(comic_packages_present(comic / "manifest.json"));
}

}  // namespace
}  // namespace brelm
