// Pictures reduced to a page's box: the query that asks for it, the size that still covers the box, the area
// average (alpha weighted), and the whole path from a file, with the pictures best left as they are.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "platform/image_thumbnails.hpp"
#include "support/images_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

TEST(ImageThumbnails, BoxQuery) {
  const struct {
    const char* query;
    std::uint32_t width, height;  // 0: none
  } cases[] = {
      {"box=308x432", 308, 432}, {"box=1x4096", 1, 4096}, {"box=0x10", 0, 0},     {"box=4097x10", 0, 0},
      {"box=+3x4", 0, 0},        {"box=3x", 0, 0},        {"box=x3", 0, 0},       {"box=3X4", 0, 0},
      {"size=3x4", 0, 0},        {"box=3x4&x=1", 0, 0},   {"box=-1x4", 0, 0},     {"", 0, 0},
  };
  for (const auto& c : cases) {
    const auto box = parse_thumbnail_box(c.query);
    if (c.width == 0) {
      EXPECT_FALSE(box) << c.query;
    } else {
      ASSERT_TRUE(box) << c.query;
      EXPECT_EQ(box->width, c.width) << c.query;
      EXPECT_EQ(box->height, c.height) << c.query;
    }
  }
}

TEST(ImageThumbnails, SizeCoversTheBoxWithOneSideExact) {
  const struct {
    ImageSize picture;
    ThumbnailBox box;
    ImageSize expected;  // 0 × 0: left as it is
  } cases[] = {
      {{600, 840}, {154, 216}, {154, 216}},  // the box's own shape
      {{1000, 500}, {154, 216}, {432, 216}},  // wide: the height binds, the sides are cut by the page
      {{300, 1000}, {154, 216}, {154, 513}},  // tall: the width binds
      {{1600, 2400}, {308, 432}, {308, 462}},
      {{154, 216}, {154, 216}, {0, 0}},       // already the box's size
      {{100, 100}, {154, 216}, {0, 0}},       // smaller
      {{150, 1000}, {154, 216}, {0, 0}},      // narrower than the box: it would have to grow
      {{2000, 200}, {154, 216}, {0, 0}},      // lower than the box
  };
  for (const auto& c : cases) {
    const auto size = thumbnail_size(c.picture, c.box);
    const std::string what = std::to_string(c.picture.width) + "x" + std::to_string(c.picture.height);
    if (c.expected.width == 0) {
      EXPECT_FALSE(size) << what;
    } else {
      ASSERT_TRUE(size) << what;
      EXPECT_EQ(*size, c.expected) << what;
    }
  }
}

TEST(ImageThumbnails, ScaleAveragesTheAreaEachPixelCovers) {
  // Columns 0, 60, 120, 180, 240, 255 in a 6 × 2 grey ramp, halved across and down.
  Image ramp{6, 2, 3, {}};
  for (std::uint32_t y = 0; y < 2; ++y)
    for (int v : {0, 60, 120, 180, 240, 255})
      for (int k = 0; k < 3; ++k) ramp.pixels.push_back(static_cast<std::uint8_t>(v));
  const Image half = scale_image(ramp, 3, 1);
  ASSERT_EQ(half.pixels.size(), 9u);
  EXPECT_EQ(half.pixels[0], 30);
  EXPECT_EQ(half.pixels[3], 150);
  EXPECT_EQ(half.pixels[6], 248);  // 247.5 rounded up

  // Three columns into two: the middle one is shared half and half.
  const Image thirds = scale_image(Image{3, 1, 3, {0, 0, 0, 90, 90, 90, 180, 180, 180}}, 2, 1);
  EXPECT_EQ(thirds.pixels[0], 30);   // (0 + 0.5 × 90) / 1.5
  EXPECT_EQ(thirds.pixels[3], 150);  // (0.5 × 90 + 180) / 1.5

  // A transparent red pixel beside an opaque blue one gives half-transparent blue, not purple.
  const Image mixed = scale_image(Image{2, 1, 4, {255, 0, 0, 0, 0, 0, 255, 255}}, 1, 1);
  EXPECT_EQ(mixed.pixels, (std::vector<std::uint8_t>{0, 0, 255, 128}));
  // Unless the alpha is to be dropped: then the colours under it are averaged as they are.
  const Image straight = scale_image(Image{2, 1, 4, {255, 0, 0, 0, 0, 0, 255, 255}}, 1, 1, ScaleAlpha::Straight);
  EXPECT_EQ(straight.pixels, (std::vector<std::uint8_t>{128, 0, 128, 128}));

  // The same size is the same picture.
  const Image page = test::make_page(40, 30, {250, 248, 240}, {20, 40, 200}, 5, 5, 10, 10);
  EXPECT_EQ(scale_image(page, 40, 30).pixels, page.pixels);
}

// The thumbnail's pixels, read by its bytes' own format, which must be the one its type names.
Image decoded(const std::optional<Thumbnail>& thumbnail) {
  if (!thumbnail) throw std::runtime_error("no thumbnail");
  const auto format = sniff_image_format(thumbnail->bytes);
  const std::string_view type = thumbnail->content_type;
  if (!format || type != (*format == ImageFormat::Bmp ? "image/bmp" : *format == ImageFormat::Png ? "image/png" : "?"))
    throw std::runtime_error("a thumbnail of another type than it says");
  auto image = decode_image(thumbnail->bytes, *format, {});
  if (!image) throw std::runtime_error("an unreadable thumbnail");
  return std::move(*image);
}

void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

TEST(ImageThumbnails, FromFilesReducedOrLeftAsTheyAre) {
  test::TempDir dir;
  const ThumbnailBox box{154, 216};
  // A 600 × 840 cover: paper with a block of ink over its left half.
  const Image cover = test::make_page(600, 840, {250, 248, 240}, {20, 40, 200}, 0, 0, 300, 840);
  Image translucent = test::make_page(600, 840, {1, 2, 3}, {4, 5, 6}, 0, 0, 1, 1, 4);
  for (std::size_t i = 3; i < translucent.pixels.size(); i += 4) translucent.pixels[i] = 128;
  const struct {
    const char* name;
    std::string bytes;
    bool reduced;
  } files[] = {
      {"cover.png", test::encode_png_bytes(cover), true},
      {"cover.jpg", test::encode_jpeg(cover), true},
      {"cover-alpha.webp", test::encode_webp(translucent, true), true},
      {"small.png", test::encode_png_bytes(test::make_page(100, 140, {1, 2, 3}, {4, 5, 6}, 0, 0, 1, 1)), false},
      {"moving.gif", test::encode_gif(cover), false},
      {"not-a-picture.png", "plain text, not a picture", false},
  };
  for (const auto& f : files) {
    const auto path = dir.path() / f.name;
    write(path, f.bytes);
    const auto thumbnail = thumbnail_for(path, box);
    ASSERT_EQ(thumbnail.has_value(), f.reduced) << f.name;
    if (!thumbnail) continue;
    const Image image = decoded(thumbnail);
    const bool alpha = std::string_view(f.name).ends_with(".webp");
    EXPECT_STREQ(thumbnail->content_type, alpha ? "image/png" : "image/bmp") << f.name;
    EXPECT_EQ(image.width, 154u) << f.name;
    EXPECT_EQ(image.height, 216u) << f.name;
    EXPECT_EQ(image.channels, alpha ? 4u : 3u) << f.name;
  }
  EXPECT_FALSE(thumbnail_for(dir.path() / "missing.png", box));

  // Ink on the left, paper on the right, as in the cover.
  const Image reduced = decoded(thumbnail_for(dir.path() / "cover.png", box));
  EXPECT_EQ(reduced.pixels[2], 200);
  EXPECT_EQ(reduced.pixels[(154 - 1) * 3], 250);
  EXPECT_EQ(reduced.pixels[(215 * 154 + 153) * 3 + 2], 240);  // the last row's last pixel: paper

  // A file written again is reduced again, not answered from the cache.
  const auto path = dir.path() / "cover.png";
  write(path, test::encode_png_bytes(test::make_page(800, 840, {10, 10, 10}, {10, 10, 10}, 0, 0, 1, 1)));
  EXPECT_EQ(decoded(thumbnail_for(path, box)).pixels[(154 - 1) * 3], 10);
}

}  // namespace
}  // namespace brelm
