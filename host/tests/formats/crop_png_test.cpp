// The banded PNG writer of display-page crops: libpng reads back exactly the pixels written, for RGB and RGBA, at
// heights that make one band, several bands and an uneven last band, at widths of one pixel, and for regions cut
// out of a larger image; and images or regions it cannot encode are refused.
#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "formats/comic_crop_png.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

// Noise over smooth ramps, so that both runs and literals occur in every band.
Image make_image(std::uint32_t width, std::uint32_t height, std::uint32_t channels) {
  Image image{width, height, channels, std::vector<std::uint8_t>(std::size_t{width} * height * channels)};
  std::mt19937 rng(width * 31 + height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (std::uint32_t c = 0; c < channels; ++c) {
        std::uint8_t v = static_cast<std::uint8_t>(x * (c + 1) + y);
        if ((x / 7 + y / 5) % 3 == 0) v = static_cast<std::uint8_t>(rng());
        if (x > width / 2) v = 255;  // a flat half
        image.pixels[(std::size_t{y} * width + x) * channels + c] = v;
      }
  return image;
}

TEST(crop_png, decodes_to_the_pixels_written) {
  struct Case {
    std::uint32_t width, height, channels;
  };
  for (const Case& c : {Case{1, 1, 3}, Case{1, 700, 4}, Case{37, 127, 3}, Case{37, 128, 4}, Case{64, 257, 3},
                        Case{301, 515, 3}, Case{300, 1031, 4}}) {
    const Image image = make_image(c.width, c.height, c.channels);
    auto png = encode_crop_png(image);
    ASSERT_TRUE(png) << c.width << "x" << c.height;
    auto decoded = decode_image(*png, ImageFormat::Png, {});
    ASSERT_TRUE(decoded) << c.width << "x" << c.height << ": " << decoded.error().detail();
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->height, c.height);
    EXPECT_EQ(decoded->channels, c.channels);
    EXPECT_TRUE(decoded->pixels == image.pixels) << c.width << "x" << c.height << "x" << c.channels;
  }
}

// libpng overlooks a bad CRC on IEND, other decoders (GdkPixbuf) refuse the file: every chunk, the empty IEND
// included, carries the CRC of its type and data, and the file is signature, IHDR, IDAT chunks, IEND.
TEST(crop_png, every_chunk_has_its_crc_and_the_chunks_their_order) {
  for (std::uint32_t height : {1u, 300u, 1031u}) {
    auto png = encode_crop_png(make_image(301, height, 3));
    ASSERT_TRUE(png);
    const std::string& b = *png;
    ASSERT_EQ(b.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
    std::vector<std::string> types;
    std::size_t at = 8;
    while (at + 12 <= b.size()) {
      const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
      const std::size_t length = (std::size_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
      ASSERT_LE(at + 12 + length, b.size());
      const auto* crc = p + 8 + length;
      const uLong stored = (uLong{crc[0]} << 24) | (crc[1] << 16) | (crc[2] << 8) | crc[3];
      types.emplace_back(b.substr(at + 4, 4));
      EXPECT_EQ(crc32(0, p + 4, static_cast<uInt>(length + 4)), stored) << types.back() << " at " << at;
      at += 12 + length;
    }
    EXPECT_EQ(at, b.size());
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types.front(), "IHDR");
    EXPECT_EQ(types.back(), "IEND");
    for (std::size_t i = 1; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT") << i;
  }
}

TEST(crop_png, a_region_reads_back_as_the_cut_of_the_image) {
  const Image image = make_image(301, 700, 4);
  for (const ContentRect& r : {ContentRect{0, 0, 301, 700}, ContentRect{17, 33, 250, 600}, ContentRect{300, 699, 1, 1},
                               ContentRect{1, 0, 300, 700}}) {
    auto png = encode_crop_png(image, r);
    ASSERT_TRUE(png) << r.left << "," << r.top;
    auto decoded = decode_image(*png, ImageFormat::Png, {});
    ASSERT_TRUE(decoded) << r.left << "," << r.top;
    EXPECT_EQ(decoded->width, r.width);
    EXPECT_EQ(decoded->height, r.height);
    EXPECT_TRUE(decoded->pixels == crop_image(image, r.left, r.top, r.width, r.height).pixels) << r.left << "," << r.top;
  }
  for (const ContentRect& outside : {ContentRect{0, 0, 302, 700}, ContentRect{1, 0, 301, 1}, ContentRect{0, 700, 1, 1},
                                     ContentRect{5, 5, 0, 10}})
    EXPECT_FALSE(encode_crop_png(image, outside)) << outside.left << "," << outside.top << "," << outside.width;
}

TEST(crop_png, file_holds_the_same_bytes_and_bad_images_are_refused) {
  test::TempDir dir("crop-png");
  const Image image = make_image(90, 600, 3);
  ASSERT_TRUE(encode_crop_png_file(image, dir / "page.png"));
  EXPECT_EQ(test::read_file(dir / "page.png"), *encode_crop_png(image));
  EXPECT_FALSE(encode_crop_png_file(image, dir / "missing" / "page.png"));

  Image short_buffer = image;
  short_buffer.pixels.pop_back();
  Image two_channels{4, 4, 2, std::vector<std::uint8_t>(32)};
  for (const Image& bad : {short_buffer, two_channels, Image{0, 0, 3, {}}}) EXPECT_FALSE(encode_crop_png(bad));
}

}  // namespace
}  // namespace brelm
