// The archive limits of a downloaded file, counted on what its entries actually inflate to: ZIPs written here with
// libarchive (the large entry streamed, so the test never holds it) and their headers patched to understate sizes.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <iterator>

#include "online/download_validation.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t CHAPTER_BYTES = 50ull * 1024 * 1024;

// An EPUB's "mimetype" entry followed by a deflated chapter of `chapter_bytes` of repeated text.
void write_epub_with_chapter(const fs::path& path, std::uint64_t chapter_bytes) {
  struct archive* a = archive_write_new();
  ASSERT_EQ(archive_write_set_format_zip(a), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  auto add = [&](const char* name, std::uint64_t size, auto&& fill) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname_utf8(e, name);
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(size));
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK);
    fill();
    archive_entry_free(e);
  };
  const std::string mimetype = "application/epub+zip";
  archive_write_zip_set_compression_store(a);
  add("mimetype", mimetype.size(), [&] { archive_write_data(a, mimetype.data(), mimetype.size()); });
  archive_write_zip_set_compression_deflate(a);
  std::string block;
  while (block.size() < 65'536) block += "<p>The same sentence once more.</p>\n";
  block.resize(65'536);
  add("OPS/chapter.xhtml", chapter_bytes, [&] {
    for (std::uint64_t done = 0; done < chapter_bytes; done += block.size())
      archive_write_data(a, block.data(), static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), chapter_bytes - done)));
  });
  ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
  archive_write_free(a);
}

// Sets the uncompressed size both headers of `name` declare, as a hostile archive would.
void understate(const fs::path& path, const std::string& name, std::uint32_t size) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto put32 = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xFF);
  };
  int patched = 0;
  for (std::size_t at = 0; (at = bytes.find("PK", at)) != std::string::npos; ++at) {
    if (bytes.compare(at, 4, "PK\x03\x04", 4) == 0 && bytes.compare(at + 30, name.size(), name) == 0) put32(at + 22);
    if (bytes.compare(at, 4, "PK\x01\x02", 4) == 0 && bytes.compare(at + 46, name.size(), name) == 0) {
      put32(at + 24);
      ++patched;
    }
  }
  ASSERT_EQ(patched, 1);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

long peak_rss_kib() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(online_download_validation, an_entry_that_inflates_past_its_declared_size_is_refused_as_it_inflates) {
  test::TempDir dir;
  const auto honest = dir / "honest.epub";
  const auto lying = dir / "lying.epub";
  write_epub_with_chapter(honest, CHAPTER_BYTES);
  write_epub_with_chapter(lying, CHAPTER_BYTES);
  understate(lying, "OPS/chapter.xhtml", 4'096);
  ASSERT_LT(fs::file_size(lying), 2u * 1024 * 1024) << "the bomb is small on disk";

  const long before = peak_rss_kib();
  auto refused = inspect_downloaded_file(lying, "lying.epub");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), LibraryError::Kind::ArchiveLimit);
  EXPECT_EQ(refused.error().detail(), "归档条目解压后超过其记录的大小");

  // The honest archive is inflated whole and still accepted, without ever holding an entry in memory.
  auto accepted = inspect_downloaded_file(honest, "honest.epub");
  ASSERT_TRUE(accepted) << debug_string(accepted.error());
  EXPECT_EQ(accepted->format, "EPUB");
  EXPECT_LT(peak_rss_kib() - before, 16 * 1024) << "inflated entries are counted, not collected";
}

TEST(online_download_validation, declared_sizes_over_the_limits_are_refused_before_anything_inflates) {
  test::TempDir dir;
  const auto big = dir / "big.epub";
  write_epub_with_chapter(big, 1'000);
  understate(big, "OPS/chapter.xhtml", 0xF0000000u);
  auto refused = inspect_downloaded_file(big, "big.epub");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail(), "单个归档条目超过 256MB");
}

}  // namespace
}  // namespace brelm
