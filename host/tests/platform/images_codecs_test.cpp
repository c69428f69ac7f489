// Page-format decoding: every format round-trips through its own library, headers are probed from bytes and from
// files, and the gates refuse forged headers before any pixel buffer exists.
#include <gtest/gtest.h>

#include <turbojpeg.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "platform/images.hpp"
#include "support/images_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

using test::encode_as;
using test::make_page;

constexpr test::Rgb PAPER{250, 248, 240};
constexpr test::Rgb INK{20, 40, 200};

struct FormatCase {
  const char* name;
  ImageFormat format;
  std::uint32_t channels_in;
  std::uint32_t channels_out;
  int tolerance;  // lossy formats may move a channel this far
};

const FormatCase FORMATS[] = {
    {"jpeg", ImageFormat::Jpeg, 3, 3, 8},   {"png rgb", ImageFormat::Png, 3, 3, 0},
    {"png rgba", ImageFormat::Png, 4, 4, 0}, {"webp lossless", ImageFormat::Webp, 3, 3, 0},
    {"webp alpha", ImageFormat::Webp, 4, 4, 0}, {"gif", ImageFormat::Gif, 3, 4, 0},
    {"bmp 24", ImageFormat::Bmp, 3, 3, 0},  {"bmp 32 alpha", ImageFormat::Bmp, 4, 4, 0},
    {"avif", ImageFormat::Avif, 3, 3, 6},
};

const std::uint8_t* pixel(const Image& image, std::uint32_t x, std::uint32_t y) {
  return image.pixels.data() + (std::size_t{y} * image.width + x) * image.channels;
}

TEST(images_codecs, every_format_round_trips_with_its_size_and_channels) {
  test::TempDir dir;
  for (const FormatCase& c : FORMATS) {
    SCOPED_TRACE(c.name);
    Image page = make_page(64, 48, PAPER, INK, 10, 8, 30, 20, c.channels_in);
    if (c.channels_in == 4) page.pixels[3] = 0;  // one transparent pixel at (0, 0)
    std::string bytes = encode_as(page, c.format);

    EXPECT_EQ(sniff_image_format(bytes.substr(0, 64)), c.format);
    EXPECT_EQ(probe_image_size(bytes, c.format).value(), (ImageSize{64, 48}));
    auto file = dir / ("page." + std::string(image_format_extension(c.format)));
    test::write_file(file, bytes);
    EXPECT_EQ(probe_image_file_size(file, c.format).value(), (ImageSize{64, 48}));

    auto decoded = decode_image(bytes, c.format, DecodeLimits{});
    ASSERT_TRUE(decoded) << debug_string(decoded.error());
    EXPECT_EQ(decoded->width, 64u);
    EXPECT_EQ(decoded->height, 48u);
    EXPECT_EQ(decoded->channels, c.channels_out);
    ASSERT_EQ(decoded->pixels.size(), 64u * 48u * c.channels_out);
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_NEAR(pixel(*decoded, 20, 15)[ch], INK[ch], c.tolerance);
      EXPECT_NEAR(pixel(*decoded, 60, 40)[ch], PAPER[ch], c.tolerance);
    }
    if (c.channels_out == 4) {
      EXPECT_EQ(pixel(*decoded, 60, 40)[3], 255);
      if (c.channels_in == 4) {
        EXPECT_EQ(pixel(*decoded, 0, 0)[3], 0);
      }
    }
  }
}

TEST(images_codecs, jpeg_size_is_found_behind_large_metadata_segments) {
  // Camera files carry EXIF with thumbnails in front of the frame header: the file probe must walk past them.
  std::string jpeg = test::encode_jpeg(make_page(40, 30, PAPER, INK, 5, 5, 10, 10));
  std::string app;
  for (int i = 0; i < 4; ++i) {
    app += "\xFF\xE1";
    app += char(0xFF), app += char(0xF0);
    app.append(0xFFF0 - 2, 'x');
  }
  std::string padded = jpeg.substr(0, 2) + app + jpeg.substr(2);
  test::TempDir dir;
  test::write_file(dir / "p.jpg", padded);
  EXPECT_EQ(probe_image_file_size(dir / "p.jpg", ImageFormat::Jpeg).value(), (ImageSize{40, 30}));
  EXPECT_EQ(decode_image(padded, ImageFormat::Jpeg, {})->width, 40u);
}

TEST(images_codecs, unreadable_headers_and_damaged_data_are_errors) {
  Image page = make_page(64, 48, PAPER, INK, 10, 8, 30, 20);
  for (const FormatCase& c : FORMATS) {
    SCOPED_TRACE(c.name);
    std::string bytes = encode_as(page, c.format);
    EXPECT_FALSE(probe_image_size("not an image at all, just text", c.format));
    auto cut = decode_image(bytes.substr(0, bytes.size() / 2), c.format, {});
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().detail(), IMAGE_INVALID);
  }
  // A PNG whose pixel data fails its checksum.
  std::string png = test::encode_png_bytes(page);
  png[png.find("IDAT") + 10] ^= 0x55;
  EXPECT_EQ(decode_image(png, ImageFormat::Png, {}).error().detail(), IMAGE_INVALID);
}

// Grainy art over ramps, so that every 8x8 block carries detail and a wrong row or colour shows.
Image grainy(std::uint32_t width, std::uint32_t height) {
  Image image{width, height, 3, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    seed = seed * 1103515245 + 12345;
    image.pixels[i] = static_cast<std::uint8_t>((i / 3 % width + i / 3 / width) % 200 + (seed >> 16) % 48);
  }
  return image;
}

std::string jpeg_with(const Image& image, int subsampling, int flags) {
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(tj, image.pixels.data(), static_cast<int>(image.width), 0, static_cast<int>(image.height),
                       TJPF_RGB, &out, &size, subsampling, 90, flags);
  tjDestroy(tj);
  if (rc != 0) throw std::runtime_error("jpeg encode failed");
  std::string bytes(reinterpret_cast<char*>(out), size);
  tjFree(out);
  return bytes;
}

// A JPEG decoded in two parts at once has the pixels of the decode on one thread, for every chroma subsampling
// (whose upsampling reads rows across the split), greyscale, heights that put the split inside a block row, and
// progressive files (decoded whole); damage in either part is still an error.
TEST(images_codecs, jpeg_in_two_parts_decodes_to_the_same_pixels) {
  struct Case {
    const char* name;
    int subsampling;
    std::uint32_t width, height;
    int flags = 0;
  };
  for (const Case& c : {Case{"4:2:0", TJSAMP_420, 333, 1117}, Case{"4:2:2", TJSAMP_422, 200, 1000},
                        Case{"4:4:4", TJSAMP_444, 64, 512}, Case{"4:4:0", TJSAMP_440, 101, 903},
                        Case{"4:1:1", TJSAMP_411, 96, 777}, Case{"grey", TJSAMP_GRAY, 80, 640},
                        Case{"progressive 4:2:0", TJSAMP_420, 120, 700, TJFLAG_PROGRESSIVE}}) {
    SCOPED_TRACE(c.name);
    const std::string bytes = jpeg_with(grainy(c.width, c.height), c.subsampling, c.flags);
    auto one = decode_image(bytes, ImageFormat::Jpeg, {}, 1);
    auto two = decode_image(bytes, ImageFormat::Jpeg, {}, 2);
    ASSERT_TRUE(one);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->width, c.width);
    EXPECT_EQ(two->height, c.height);
    EXPECT_TRUE(one->pixels == two->pixels);
    // Cut inside the top part and inside the bottom part.
    for (std::size_t keep : {bytes.size() / 3, bytes.size() * 9 / 10})
      EXPECT_EQ(decode_image(bytes.substr(0, keep), ImageFormat::Jpeg, {}, 2).error().detail(), IMAGE_INVALID) << keep;
  }
}

TEST(images_codecs, fast_png_reads_back_exactly_and_the_crop_keeps_channels) {
  Image page = make_page(50, 40, PAPER, INK, 10, 10, 20, 15, 4);
  page.pixels[(12 * 50 + 12) * 4 + 3] = 77;
  Image cut = crop_image(page, 10, 10, 20, 15);
  auto back = decode_image(encode_png(cut, PngEffort::Fast).value(), ImageFormat::Png, {});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->channels, 4u);
  EXPECT_EQ(back->pixels, cut.pixels);
  EXPECT_EQ(pixel(*back, 2, 2)[3], 77);
  EXPECT_EQ(encode_png(page, PngEffort::Default).value().size() > 0, true);
}

// ---- gates ---------------------------------------------------------------------------------------------------------

void put_be32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
}
void put_be16(std::string& s, std::size_t at, std::uint32_t v) { s[at] = char(v >> 8), s[at + 1] = char(v & 0xFF); }
void put_le16(std::string& s, std::size_t at, std::uint32_t v) { s[at] = char(v & 0xFF), s[at + 1] = char(v >> 8); }
void put_le32(std::string& s, std::size_t at, std::uint32_t v) { put_le16(s, at, v & 0xFFFF), put_le16(s, at + 2, v >> 16); }

// Real small files whose headers are rewritten to claim width x height; the data behind stays small.
std::string forge(ImageFormat format, std::uint32_t width, std::uint32_t height) {
  Image page = make_page(64, 48, PAPER, INK, 10, 8, 30, 20);
  std::string s = encode_as(page, format);
  switch (format) {
    case ImageFormat::Png: {
      put_be32(s, 16, width), put_be32(s, 20, height);
      uLong crc = crc32(0, reinterpret_cast<const Bytef*>(s.data() + 12), 17);
      put_be32(s, 29, static_cast<std::uint32_t>(crc));
      break;
    }
    case ImageFormat::Jpeg: {
      std::size_t sof = s.find("\xFF\xC0");
      put_be16(s, sof + 5, height), put_be16(s, sof + 7, width);
      break;
    }
    case ImageFormat::Gif: put_le16(s, 6, width), put_le16(s, 8, height); break;
    case ImageFormat::Bmp: put_le32(s, 18, width), put_le32(s, 22, height); break;
    case ImageFormat::Webp: {
      // VP8L: 14 bits of width - 1, then 14 bits of height - 1, after the signature byte.
      std::size_t at = s.find("VP8L") + 9;
      std::uint32_t bits = (width - 1) | ((height - 1) << 14) | (std::uint32_t(s[at + 3] & 0xF0) << 24);
      put_le32(s, at, bits);
      break;
    }
    case ImageFormat::Avif: {
      std::size_t at = s.find("ispe") + 8;
      put_be32(s, at, width), put_be32(s, at + 4, height);
      break;
    }
  }
  return s;
}

TEST(images_gates, forged_sizes_are_refused_before_decoding) {
  // 2000 x 2000 would fit in memory, so a decoder that allocated first and checked later would go on to fail on the
  // missing data with IMAGE_INVALID; only a gate checked first answers IMAGE_TOO_LARGE.
  const DecodeLimits one_mib{0, 1 << 20};
  const ImageFormat formats[] = {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Gif,
                                 ImageFormat::Bmp, ImageFormat::Webp, ImageFormat::Avif};
  for (ImageFormat f : formats) {
    SCOPED_TRACE(std::string(image_format_extension(f)));
    std::string forged = forge(f, 2000, 2000);
    EXPECT_EQ(probe_image_size(forged, f).value(), (ImageSize{2000, 2000}));
    auto decoded = decode_image(forged, f, one_mib);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().detail(), IMAGE_TOO_LARGE);
    // Claims far beyond memory, under the real limit of display pages.
    // Each at what its header can express (libavif parses no more than 268 Mpx).
    std::uint32_t huge = f == ImageFormat::Webp || f == ImageFormat::Avif ? 16000
                         : f == ImageFormat::Gif || f == ImageFormat::Jpeg ? 65000
                                                                          : 100000;
    auto big = decode_image(forge(f, huge, huge), f, DecodeLimits{});
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().detail(), IMAGE_TOO_LARGE);
  }
}

TEST(images_gates, pixel_gate_and_decoder_working_memory_count) {
  Image page = make_page(64, 48, PAPER, INK, 10, 8, 30, 20);
  std::string png = test::encode_png_bytes(page);
  EXPECT_EQ(decode_image(png, ImageFormat::Png, DecodeLimits{3071, 1 << 30}).error().detail(), IMAGE_TOO_LARGE);
  EXPECT_TRUE(decode_image(png, ImageFormat::Png, DecodeLimits{3072, 64 * 48 * 3}));

  // A progressive JPEG keeps all its coefficients (128 bytes per block and component, here 3 x 48 blocks) besides
  // the pixels; a limit that fits the pixels alone is not enough.
  std::string progressive = test::encode_jpeg(page, 90, true);
  const std::uint64_t pixels = 64 * 48 * 3, coefficients = 3 * 48 * 128;
  EXPECT_EQ(decode_image(progressive, ImageFormat::Jpeg, DecodeLimits{0, pixels + coefficients - 1}).error().detail(),
            IMAGE_TOO_LARGE);
  EXPECT_TRUE(decode_image(progressive, ImageFormat::Jpeg, DecodeLimits{0, pixels + coefficients + 65536}));
}

}  // namespace
}  // namespace brelm
