// The BMP reader: uncompressed and bit-field Windows bitmaps (1, 4, 8, 16, 24, 32 bits a pixel, bottom-up or
// top-down, OS/2 core headers). RLE-compressed and embedded JPEG/PNG bitmaps are refused as unsupported; comic pages
// in those forms are not seen in practice. And the plainest writer: 24-bit, uncompressed.
#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/images.hpp"
#include "platform/images_internal.hpp"

namespace brelm::image_detail {
namespace {

constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint32_t BI_BITFIELDS = 3;
constexpr std::uint32_t BI_ALPHABITFIELDS = 6;

// Assembles the value byte by byte, so neither the host's byte order nor an unaligned offset
// matters. The bounds are not checked here; callers compare the file size first.
std::uint32_t le16(const unsigned char* p) { return (std::uint32_t{p[1]} << 8) | p[0]; }
std::uint32_t le32(const unsigned char* p) { return (le16(p + 2) << 16) | le16(p); }

// One channel given by a bit mask, scaled to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  explicit Channel(std::uint32_t m = 0) : mask(m) {
    // A zero mask keeps shift and bits at 0: countr_zero(0) is 32, and shifting a 32-bit value by
    // that much is undefined.
    if (m) {
      shift = std::countr_zero(m);
      bits = std::popcount(m);
    }
  }
  std::uint8_t get(std::uint32_t v) const {
    // An absent mask reads as full value. The early return also keeps bits = 0 away from the
    // division below, whose divisor would be 0.
    if (!mask) return 255;
    std::uint32_t raw = (v & mask) >> shift;
    // Wide channels keep their top eight bits: a 10-bit 1023 becomes 1023 >> 2 = 255.
    if (bits >= 8) return static_cast<std::uint8_t>(raw >> (bits - 8));
    // Narrow channels are stretched so that their maximum reaches 255: in 5 bits, 31 gives 255 and
    // 16 gives 16 * 255 / 31 = 131.
    return static_cast<std::uint8_t>(raw * 255 / ((1u << bits) - 1));
  }
};

struct BmpHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool top_down = false;
  std::uint32_t bpp = 0;
  std::uint32_t compression = BI_RGB;
  std::uint32_t data_offset = 0;
  std::uint32_t palette_offset = 0;
  std::uint32_t palette_entry = 4;  // bytes per palette entry: 3 in core headers
  std::uint32_t palette_count = 0;
  Channel r, g, b, a;
};

// Collects what the pixel loop needs and settles the layout, so that a returned header has nonzero
// sides and a depth of 1, 4, 8, 16, 24 or 32. Whether the pixel rows are present is left to
// decode_bmp.
LibraryResult<BmpHeader> read_header(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 26 || p[0] != 'B' || p[1] != 'M') return invalid();
  BmpHeader h;
  h.data_offset = le32(p + 10);
  std::uint32_t dib = le32(p + 14);
  // A 12-byte core header has 16-bit unsigned sides and no compression field, so BI_RGB stays in
  // place. Its last field ends at byte 26, which the size check above covers.
  if (dib == 12) {
    h.width = le16(p + 18);
    h.height = le16(p + 20);
    h.bpp = le16(p + 24);
    h.palette_entry = 3;
  } else {
    if (dib < 40 || bytes.size() < 14 + std::size_t{40}) return invalid();
    auto w = static_cast<std::int32_t>(le32(p + 18));
    auto ht = static_cast<std::int32_t>(le32(p + 22));
    // INT32_MIN has no positive counterpart in 32 bits, so negating it below would overflow.
    if (w <= 0 || ht == 0 || ht == INT32_MIN) return invalid();
    h.width = static_cast<std::uint32_t>(w);
    h.top_down = ht < 0;
    h.height = static_cast<std::uint32_t>(ht < 0 ? -ht : ht);
    h.bpp = le16(p + 28);
    h.compression = le32(p + 30);
    h.palette_count = le32(p + 46);
  }
  if (h.width == 0 || h.height == 0) return invalid();
  if (h.compression != BI_RGB && h.compression != BI_BITFIELDS && h.compression != BI_ALPHABITFIELDS)
    return LibraryError::other(IMAGE_UNSUPPORTED);
  std::uint32_t masks_end = 14 + dib;
  if (h.compression != BI_RGB) {
    // Masks sit inside a V2+ header, or right after a plain 40-byte one.
    std::uint32_t count = h.compression == BI_ALPHABITFIELDS || dib >= 56 ? 4 : 3;
    std::uint32_t at = 14 + 40;
    // Masks after a plain header push the palette position back: three of them end at 54 + 12 =
    // 66.
    if (dib == 40) masks_end = at + count * 4;
    if (bytes.size() < at + std::size_t{count} * 4) return invalid();
    h.r = Channel(le32(p + at));
    h.g = Channel(le32(p + at + 4));
    h.b = Channel(le32(p + at + 8));
    if (count == 4) h.a = Channel(le32(p + at + 12));
  } else if (h.bpp == 16) {
    // Without masks, 16-bit pixels are 5-5-5 with the top bit ignored.
    h.r = Channel(0x7C00), h.g = Channel(0x03E0), h.b = Channel(0x001F);
  } else if (h.bpp == 32) {
    h.r = Channel(0x00FF0000), h.g = Channel(0x0000FF00), h.b = Channel(0x000000FF);  // the fourth byte is unused
  }
  if (h.bpp <= 8) {
    // Refuses a depth of 0 too, before it is used as a shift count.
    if (h.bpp != 1 && h.bpp != 4 && h.bpp != 8) return LibraryError::other(IMAGE_UNSUPPORTED);
    std::uint32_t max = 1u << h.bpp;
    // A declared count of 0 stands for the full table, 256 entries at 8 bits.
    if (h.palette_count == 0 || h.palette_count > max) h.palette_count = max;
    h.palette_offset = masks_end;
    // Writers often store fewer entries than they declare; the pixel data's offset bounds the table, and indices
    // past it read as entry 0.
    if (h.data_offset > h.palette_offset)
      h.palette_count = std::min(h.palette_count, (h.data_offset - h.palette_offset) / h.palette_entry);
    // With data at offset 118 and a palette at 54, the bound above leaves (118 - 54) / 4 = 16
    // entries. A gap too small for one entry leaves 0 and is refused, so entry 0 can always be
    // read.
    if (h.palette_count == 0 || bytes.size() < h.palette_offset + std::size_t{h.palette_count} * h.palette_entry)
      return invalid();
  } else if (h.bpp != 16 && h.bpp != 24 && h.bpp != 32) {
    return LibraryError::other(IMAGE_UNSUPPORTED);
  } else if (h.bpp == 24 && h.compression != BI_RGB) {
    return invalid();
  }
  return h;
}

}  // namespace

LibraryResult<Image> decode_bmp(std::string_view bytes, const DecodeLimits& limits) {
  auto header = read_header(bytes);
  if (!header) return header.error();
  const BmpHeader& h = *header;
  // Rows are padded to whole 32-bit words: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4
  // words, 16 bytes. The result is at least 4, so dividing by it below is sound.
  std::uint64_t stride = (std::uint64_t{h.width} * h.bpp + 31) / 32 * 4;
  // Only a nonzero alpha mask yields RGBA; otherwise the output has three channels.
  bool alpha = h.a.mask != 0;
  Image image{h.width, h.height, alpha ? 4u : 3u, {}};
  std::uint64_t out_bytes = std::uint64_t{h.width} * h.height * image.channels;
  if (auto refused = admit(limits, h.width, h.height, out_bytes)) return *refused;
  // Every row must be in the file before anything is allocated for it.
  if (h.data_offset > bytes.size() || (bytes.size() - h.data_offset) / stride < h.height) return invalid();
  image.pixels.resize(out_bytes);

  const auto* base = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* palette = base + h.palette_offset;
  for (std::uint32_t y = 0; y < h.height; ++y) {
    // Output rows run top-down, so a bottom-up file is read from its last stored row: with height
    // 3, y = 0 takes row 2.
    std::uint32_t src_row = h.top_down ? y : h.height - 1 - y;
    const unsigned char* row = base + h.data_offset + src_row * stride;
    std::uint8_t* out = image.pixels.data() + std::size_t{y} * image.row_bytes();
    for (std::uint32_t x = 0; x < h.width; ++x, out += image.channels) {
      if (h.bpp <= 8) {
        std::uint32_t bit = x * h.bpp;
        // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 shifts by 4 for the upper
        // half of the byte and x = 1 by 0 for the lower.
        std::uint32_t index = (row[bit / 8] >> (8 - h.bpp - bit % 8)) & ((1u << h.bpp) - 1);
        if (index >= h.palette_count) index = 0;
        const unsigned char* entry = palette + index * h.palette_entry;  // blue, green, red
        out[0] = entry[2], out[1] = entry[1], out[2] = entry[0];
      } else if (h.bpp == 24) {
        const unsigned char* px = row + x * 3;
        out[0] = px[2], out[1] = px[1], out[2] = px[0];
      } else {
        std::uint32_t v = h.bpp == 16 ? le16(row + x * 2) : le32(row + x * 4);
        out[0] = h.r.get(v), out[1] = h.g.get(v), out[2] = h.b.get(v);
        if (alpha) out[3] = h.a.get(v);
      }
    }
  }
  return image;
}

}  // namespace brelm::image_detail

namespace brelm {

// Needs at least three channels and a full pixel buffer; a fourth channel is dropped.
std::string encode_bmp(const Image& image) {
  // Rounds up to a multiple of 4: width 5 gives (15 + 3) & ~3 = 16.
  const std::size_t row = (std::size_t{image.width} * 3 + 3) & ~std::size_t{3};
  const std::size_t pixels = row * image.height;
  constexpr std::size_t HEADERS = 14 + 40;
  // The zero fill supplies the row padding and the header fields not written below, among them
  // compression, where 0 is BI_RGB.
  std::string out(HEADERS + pixels, '\0');
  auto* b = reinterpret_cast<unsigned char*>(out.data());
  auto put16 = [](unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
  };
  auto put32 = [&](unsigned char* p, std::uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(b + 2, static_cast<std::uint32_t>(out.size()));
  put32(b + 10, HEADERS);
  put32(b + 14, 40);
  put32(b + 18, image.width);
  // A positive height declares bottom-up rows, which the copy loop must match.
  put32(b + 22, image.height);
  put16(b + 26, 1);   // planes
  put16(b + 28, 24);  // bits a pixel
  put32(b + 34, static_cast<std::uint32_t>(pixels));
  put32(b + 38, 2835);  // 72 dots an inch
  put32(b + 42, 2835);
  const std::uint32_t c = image.channels;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* src = image.pixels.data() + std::size_t{image.height - 1 - y} * image.row_bytes();
    unsigned char* dst = b + HEADERS + y * row;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      // BMP stores blue first, so red and blue trade places.
      dst[x * 3] = src[x * c + 2];
      dst[x * 3 + 1] = src[x * c + 1];
      dst[x * 3 + 2] = src[x * c];
    }
  }
  return out;
}

}  // namespace brelm
