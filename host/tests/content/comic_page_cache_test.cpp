// Page handles, the page and volume lists of a stored comic, and the shared page cache: extraction once, reuse,
// replacement of a damaged file, verification and the trim to its size limit.
#include <gtest/gtest.h>

#include "content/comic_page_cache.hpp"
#include "content_fixture.hpp"
#include "platform/crypto.hpp"
#include "platform/images.hpp"

namespace brelm {
namespace {
namespace fs = std::filesystem;
using test::ComicPageSpec;

std::vector<ComicPageSpec> pages(int count, const std::string& prefix = "p") {
  std::vector<ComicPageSpec> out;
  for (int i = 0; i < count; ++i)
    out.push_back({prefix + std::to_string(i) + ".png", "image " + prefix + std::to_string(i)});
  return out;
}

std::size_t count_files(const fs::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
  return n;
}

TEST(comic_page_cache, page_and_volume_lists_number_pages_over_all_volumes) {
  test::ContentLibrary lib;
  auto manifest = lib.add_comic("c1", {pages(10, "a"), pages(5, "b"), pages(7, "c")});
  auto content = comic_content_from_manifest("c1", manifest);
  ASSERT_TRUE(content);
  ASSERT_EQ(content->pages.size(), 22u);
  ASSERT_EQ(content->volumes.size(), 3u);
  EXPECT_EQ(content->volumes[1].start_page_index, 10u);
  EXPECT_EQ(content->volumes[2].start_page_index, 15u);
  EXPECT_EQ(content->volumes[2].page_count, 7u);
  EXPECT_EQ(content->volumes[0].id, lib.manifest().packages[0].sha256);
  EXPECT_EQ(content->volumes[0].title, "Volume 1");
  EXPECT_EQ(content->pages[0].path, "comic:c1:0:0");
  EXPECT_EQ(content->pages[10].path, "comic:c1:1:0");
  EXPECT_EQ(content->pages[21].path, "comic:c1:2:6");
  EXPECT_EQ(content->pages[21].index, 21u);
  EXPECT_EQ(content->pages[3].width, 100u);
  EXPECT_EQ(content->pages[3].height, 150u);
}

TEST(comic_page_cache, bad_handles_are_refused) {
  test::ContentLibrary lib;
  lib.add_comic("c1", {pages(2)});
  lib.add_book("b1", "EPUB", "not a manifest");
  const auto invalid = LibraryError::other(COMIC_PAGE_HANDLE_INVALID);
  struct Case {
    std::string handle;
    std::optional<LibraryError::Kind> kind;  // none: the invalid-handle text
  };
  const Case cases[] = {
      {"comic:c1:0:0:0", std::nullopt},
      {"comics:c1:0:0", std::nullopt},
      {"comic:c1:0", std::nullopt},
      {"comic:c1:x:0", LibraryError::Kind::MissingFile},
      {"comic:c1:-1:0", LibraryError::Kind::MissingFile},
      {"comic:c1:0:+1", LibraryError::Kind::MissingFile},
      {"comic:c1:1:0", LibraryError::Kind::MissingFile},
      {"comic:c1:0:2", LibraryError::Kind::MissingFile},
      {"comic:nobody:0:0", LibraryError::Kind::MissingFile},
  };
  for (const auto& c : cases) {
    auto r = resolve_comic_page_file(lib.state(), c.handle);
    ASSERT_FALSE(r) << c.handle;
    if (c.kind) {
      EXPECT_EQ(r.error().kind(), *c.kind) << c.handle;
    } else {
      EXPECT_EQ(r.error(), invalid) << c.handle;
    }
  }
  // A publication that is no directory comic has no manifest at its source path.
  auto epub = resolve_comic_page_file(lib.state(), "comic:b1:0:0");
  ASSERT_FALSE(epub);
  EXPECT_NE(epub.error(), invalid);
  EXPECT_NE(epub.error().kind(), LibraryError::Kind::MissingFile);
  // The command checks the file first: an unknown publication is a download that never finished.
  auto command = resolve_comic_page(lib.state(), "comic:nobody:0:0");
  ASSERT_FALSE(command);
  EXPECT_EQ(command.error(), LibraryError::other(DOWNLOAD_INCOMPLETE));
  EXPECT_EQ(resolve_comic_page(lib.state(), "comic").error().kind(), LibraryError::Kind::MissingFile);
}

TEST(comic_page_cache, a_page_is_extracted_once_and_a_damaged_copy_is_replaced) {
  test::ContentLibrary lib;
  auto manifest = lib.add_comic("c1", {{{"dir/Page One.JPEG", std::string(5000, 'x')}}});
  auto first = resolve_comic_page(lib.state(), "comic:c1:0:0");
  ASSERT_TRUE(first) << library_error_message(first.error());
  const auto& page = lib.manifest().packages[0].pages[0];
  EXPECT_EQ(*first, comic_page_cache_dir(lib.state()) / (page.sha256 + ".jpg"));
  EXPECT_EQ(test::read_file(*first), std::string(5000, 'x'));
  EXPECT_EQ(count_files(comic_page_cache_dir(lib.state())), 1u);  // no temporary file left

  // The cached copy serves the second call: the package is not needed for it.
  const auto package = manifest.parent_path() / "volumes" / (lib.manifest().packages[0].sha256 + ".cbz");
  fs::rename(package, package.string() + ".away");
  auto second = resolve_comic_page_file(lib.state(), "comic:c1:0:0");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);

  // Same size, other bytes: found by the digest, extracted again.
  fs::rename(package.string() + ".away", package);
  test::write_file(*first, std::string(5000, 'y'));
  auto third = resolve_comic_page_file(lib.state(), "comic:c1:0:0");
  ASSERT_TRUE(third);
  EXPECT_EQ(test::read_file(*third), std::string(5000, 'x'));
  // Cut short: found by the size.
  fs::resize_file(*first, 10);
  ASSERT_TRUE(resolve_comic_page_file(lib.state(), "comic:c1:0:0"));
  EXPECT_EQ(fs::file_size(*first), 5000u);
}

TEST(comic_page_cache, pages_that_fail_their_checks_leave_nothing_behind) {
  test::ContentLibrary lib;
  lib.add_comic("c1", {{{"a.tif", "tiff"}, {"b.png", "real bytes"}}});
  auto tif = resolve_comic_page_file(lib.state(), "comic:c1:0:0");
  ASSERT_FALSE(tif);
  EXPECT_EQ(tif.error().kind(), LibraryError::Kind::EmptyComic);

  // The package holds other bytes of the same length than the manifest records.
  test::ContentLibrary other;
  auto manifest = other.add_comic("c2", {{{"b.png", "real bytes"}}});
  const auto& package = other.manifest().packages[0];
  const auto package_path = manifest.parent_path() / "volumes" / (package.sha256 + ".cbz");
  test::write_stored_zip(package_path, {{"b.png", "fake bytes"}});
  auto forged = resolve_comic_page_file(other.state(), "comic:c2:0:0");
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error(), LibraryError::other(COMIC_PAGE_VERIFY_FAILED));
  // And a longer entry than recorded.
  test::write_stored_zip(package_path, {{"b.png", "real bytes and more"}});
  auto longer = resolve_comic_page_file(other.state(), "comic:c2:0:0");
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error(), LibraryError::other(COMIC_PAGE_VERIFY_FAILED));
  EXPECT_EQ(count_files(comic_page_cache_dir(other.state())), 0u);
  // A package without the entry.
  test::write_stored_zip(package_path, {{"c.png", "real bytes"}});
  auto missing = resolve_comic_page_file(other.state(), "comic:c2:0:0");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), LibraryError::Kind::Zip);
}

TEST(comic_page_cache, a_new_page_trims_the_oldest_files_but_never_itself) {
  test::ContentLibrary lib;
  lib.add_comic("c1", {{{"new.png", "new page"}}});
  const auto cache = comic_page_cache_dir(lib.state());
  constexpr std::uint64_t MIB = 1 << 20;
  // 600 MiB of older files: three of 200 MiB, oldest first by name.
  for (int i = 0; i < 3; ++i) {
    test::write_sparse(cache / ("old" + std::to_string(i) + ".png"), 200 * MIB);
    test::set_mtime(cache / ("old" + std::to_string(i) + ".png"), 1'000'000 + i);
  }
  auto placed = resolve_comic_page_file(lib.state(), "comic:c1:0:0");
  ASSERT_TRUE(placed) << library_error_message(placed.error());
  EXPECT_FALSE(fs::exists(cache / "old0.png"));
  EXPECT_TRUE(fs::exists(cache / "old1.png"));
  EXPECT_TRUE(fs::exists(cache / "old2.png"));
  EXPECT_TRUE(fs::exists(*placed));

  // Exactly at the limit nothing goes; one byte above it, the oldest goes, and the kept file even when oldest.
  test::TempDir dir;
  test::write_sparse(dir / "a", 300 * MIB);
  test::write_sparse(dir / "b", 212 * MIB);
  test::set_mtime(dir / "a", 10);
  test::set_mtime(dir / "b", 20);
  ASSERT_TRUE(trim_comic_page_cache(dir.path(), dir / "none"));
  EXPECT_TRUE(fs::exists(dir / "a"));
  test::write_sparse(dir / "c", 1);
  test::set_mtime(dir / "c", 30);
  ASSERT_TRUE(trim_comic_page_cache(dir.path(), dir / "a"));
  EXPECT_TRUE(fs::exists(dir / "a"));
  EXPECT_FALSE(fs::exists(dir / "b"));
  EXPECT_TRUE(fs::exists(dir / "c"));
}

TEST(comic_page_cache, display_pages_are_cropped_from_the_cached_page) {
  // A white 100x150 page with a dark block inside narrow margins: the margins are cut off.
  Image image{100, 150, 3, std::vector<std::uint8_t>(100 * 150 * 3, 255)};
  for (std::uint32_t y = 15; y < 135; ++y)
    for (std::uint32_t x = 10; x < 90; ++x)
      for (int c = 0; c < 3; ++c) image.pixels[(y * 100 + x) * 3 + c] = 0;
  auto png = encode_png(image, PngEffort::Fast);
  ASSERT_TRUE(png);
  test::ContentLibrary lib;
  lib.add_comic("c1", {{{"page.png", *png}}});
  auto display = resolve_comic_display_page(lib.state(), "comic:c1:0:0");
  ASSERT_TRUE(display) << library_error_message(display.error());
  EXPECT_EQ(fs::path(display->path).parent_path(), comic_page_cache_dir(lib.state()));
  EXPECT_LT(display->width, 100u);
  EXPECT_LT(display->height_ratio, 1.0);
  EXPECT_EQ(resolve_comic_display_page(lib.state(), "comic:nobody:0:0").error(),
            LibraryError::other(DOWNLOAD_INCOMPLETE));
}

}  // namespace
}  // namespace brelm
