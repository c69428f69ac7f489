// The format variants decoded by hand or composed by us: BMP bit depths and row orders, the first frame of an
// animated and interlaced GIF on its logical screen, and CMYK JPEGs.
#include <gtest/gtest.h>

#include <gif_lib.h>
#include <turbojpeg.h>

#include <array>
#include <cstring>

#include "platform/images.hpp"

namespace brelm {
namespace {

using Px = std::array<std::uint8_t, 4>;

Px at(const Image& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.pixels.data() + (std::size_t{y} * image.width + x) * image.channels;
  return {p[0], p[1], p[2], image.channels == 4 ? p[3] : std::uint8_t{255}};
}

void put16(std::string& s, std::uint32_t v) { s += char(v & 0xFF), s += char((v >> 8) & 0xFF); }
void put32(std::string& s, std::uint32_t v) { put16(s, v & 0xFFFF), put16(s, v >> 16); }

// A BMP with a BITMAPINFOHEADER (or a 12-byte core header), optional masks and palette, and the given rows
// (already padded), in file order.
std::string bmp(std::int32_t width, std::int32_t height, std::uint32_t bpp, std::uint32_t compression,
                const std::string& extra, const std::string& rows, bool core = false) {
  std::string header;
  if (core) {
    put32(header, 12), put16(header, std::uint32_t(width)), put16(header, std::uint32_t(height)), put16(header, 1),
        put16(header, bpp);
  } else {
    put32(header, 40), put32(header, std::uint32_t(width)), put32(header, std::uint32_t(height)), put16(header, 1);
    put16(header, bpp), put32(header, compression), put32(header, std::uint32_t(rows.size()));
    put32(header, 2835), put32(header, 2835), put32(header, 0), put32(header, 0);
  }
  std::string s = "BM";
  std::uint32_t offset = 14 + std::uint32_t(header.size() + extra.size());
  put32(s, offset + std::uint32_t(rows.size())), put32(s, 0), put32(s, offset);
  return s + header + extra + rows;
}

std::string palette(std::initializer_list<Px> colours, std::size_t entry = 4) {
  std::string s;
  for (const Px& c : colours) {
    s += char(c[2]), s += char(c[1]), s += char(c[0]);
    if (entry == 4) s += '\0';
  }
  return s;
}

TEST(images_formats, bmp_depths_and_row_orders) {
  const Px RED{255, 0, 0, 255}, GREEN{0, 255, 0, 255}, BLUE{0, 0, 255, 255}, WHITE{255, 255, 255, 255};
  struct Case {
    const char* name;
    std::string file;
    std::array<Px, 4> expected;  // (0,0), (1,0), (0,1), (1,1) as shown
  };
  // Rows are 2 pixels wide, each padded to 4 bytes; bottom-up unless the height is negative.
  const Case cases[] = {
      {"1 bit", bmp(2, 2, 1, 0, palette({RED, BLUE}), std::string("\x80\0\0\0\x40\0\0\0", 8)),
       {RED, BLUE, BLUE, RED}},
      {"4 bit", bmp(2, 2, 4, 0, palette({RED, GREEN, BLUE}), std::string("\x20\0\0\0\x01\0\0\0", 8)),
       {RED, GREEN, BLUE, RED}},
      {"8 bit, top-down", bmp(2, -2, 8, 0, palette({RED, GREEN, BLUE, WHITE}), std::string("\x00\x01\0\0\x02\x03\0\0", 8)),
       {RED, GREEN, BLUE, WHITE}},
      {"8 bit, core header", bmp(2, 2, 8, 0, palette({RED, GREEN, BLUE, WHITE}, 3), std::string("\x02\x03\0\0\x00\x01\0\0", 8), true),
       {RED, GREEN, BLUE, WHITE}},
      {"16 bit 5-5-5", bmp(2, 2, 16, 0, "", std::string("\x1F\x00\xFF\x7F\x00\x7C\xE0\x03", 8)),
       {RED, GREEN, BLUE, WHITE}},
      {"16 bit 5-6-5 bit fields",
       bmp(2, 2, 16, 3, std::string("\x00\xF8\0\0\xE0\x07\0\0\x1F\0\0\0", 12), std::string("\x1F\x00\xFF\xFF\x00\xF8\xE0\x07", 8)),
       {RED, GREEN, BLUE, WHITE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(probe_image_size(c.file, ImageFormat::Bmp).value(), (ImageSize{2, 2}));
    auto image = decode_image(c.file, ImageFormat::Bmp, {});
    ASSERT_TRUE(image) << debug_string(image.error());
    EXPECT_EQ(image->channels, 3u);
    EXPECT_EQ(at(*image, 0, 0), c.expected[0]);
    EXPECT_EQ(at(*image, 1, 0), c.expected[1]);
    EXPECT_EQ(at(*image, 0, 1), c.expected[2]);
    EXPECT_EQ(at(*image, 1, 1), c.expected[3]);
  }
  // Run-length BMPs are refused as unsupported rather than misread.
  EXPECT_EQ(decode_image(bmp(2, 2, 8, 1, palette({RED}), std::string(8, '\0')), ImageFormat::Bmp, {}).error().detail(),
            IMAGE_UNSUPPORTED);
}

int gif_write(GifFileType* gif, const GifByteType* data, int n) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), std::size_t(n));
  return n;
}

TEST(images_formats, gif_first_frame_is_placed_on_its_screen) {
  // A 40 x 30 screen; frame 1 is an interlaced 20 x 16 block at (10, 5) with a transparent stripe; frame 2 paints
  // the whole screen red and must not show.
  GifColorType colours[4] = {{0, 0, 0}, {255, 255, 255}, {0, 0, 255}, {255, 0, 0}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_write, &error);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, 40, 30, 8, 0, map);
  GifByteType gce[4] = {1, 0, 0, 0};  // index 0 is transparent
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce);
  EGifPutImageDesc(gif, 10, 5, 20, 16, true, nullptr);
  auto colour_of_row = [](int row) -> GifPixelType { return row == 3 ? 0 : row % 2 ? 2 : 1; };
  const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int row = start[pass]; row < 16; row += step[pass]) {
      std::vector<GifPixelType> line(20, colour_of_row(row));
      EGifPutLine(gif, line.data(), 20);
    }
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce);
  EGifPutImageDesc(gif, 0, 0, 40, 30, false, nullptr);
  std::vector<GifPixelType> red(40, 3);
  for (int row = 0; row < 30; ++row) EGifPutLine(gif, red.data(), 40);
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);

  auto image = decode_image(out, ImageFormat::Gif, {});
  ASSERT_TRUE(image) << debug_string(image.error());
  EXPECT_EQ(image->width, 40u);
  EXPECT_EQ(image->height, 30u);
  EXPECT_EQ(image->channels, 4u);
  EXPECT_EQ(at(*image, 0, 0), (Px{0, 0, 0, 0}));            // outside the frame: transparent screen
  EXPECT_EQ(at(*image, 10, 5), (Px{255, 255, 255, 255}));   // frame row 0
  EXPECT_EQ(at(*image, 29, 6), (Px{0, 0, 255, 255}));       // frame row 1: interlaced rows land in place
  EXPECT_EQ(at(*image, 15, 8), (Px{0, 0, 0, 0}));           // frame row 3: the transparent index
  EXPECT_EQ(at(*image, 15, 20), (Px{0, 0, 255, 255}));      // frame row 15, the last one
}

TEST(images_formats, cmyk_jpeg_reads_as_rgb) {
  // Inverted CMYK as Adobe writes it: 255 is no ink. Red is no cyan and no black, full magenta and yellow.
  std::vector<std::uint8_t> cmyk;
  for (int i = 0; i < 16 * 16; ++i) cmyk.insert(cmyk.end(), {255, 0, 0, 255});
  tjhandle tj = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(tjCompress2(tj, cmyk.data(), 16, 0, 16, TJPF_CMYK, &jpeg, &size, TJSAMP_444, 100, 0), 0);
  std::string bytes(reinterpret_cast<char*>(jpeg), size);
  tjFree(jpeg);
  tjDestroy(tj);
  auto image = decode_image(bytes, ImageFormat::Jpeg, {});
  ASSERT_TRUE(image) << debug_string(image.error());
  EXPECT_EQ(image->channels, 3u);
  Px p = at(*image, 8, 8);
  EXPECT_NEAR(p[0], 255, 3);
  EXPECT_NEAR(p[1], 0, 3);
  EXPECT_NEAR(p[2], 0, 3);
}

}  // namespace
}  // namespace brelm
