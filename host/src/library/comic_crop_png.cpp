// The banded PNG writer of display-page crops. Each band of rows is Sub-filtered and deflated on its own thread with
// a fresh window; every band but the last ends on a sync flush (an empty stored block that leaves the stream
// byte-aligned), so the raw deflate outputs concatenate into one valid stream, and the Adler-32 of the whole is
// combined from the bands'. Run-length matching only: after the Sub filter flat comic art is long runs of zeros,
// which it packs nearly as well as full matching at a fraction of the time.
#include "library/comic_crop_png.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace brelm {
namespace {

constexpr std::uint32_t MIN_BAND_ROWS = 128;
constexpr unsigned MAX_BANDS = 4;

struct Band {
  std::uint32_t first_row = 0;
  std::uint32_t rows = 0;
  bool last = false;
  std::string deflated;
  uLong adler = 1;
  std::size_t filtered_size = 0;
  bool ok = false;
};

// The band's rows, each as filter type 1 (Sub) followed by the differences to the pixel on its left.
void filter_rows(const Image& image, const Band& band, std::vector<std::uint8_t>& out) {
  const std::size_t row = image.row_bytes();
  const std::size_t bpp = image.channels;
  out.resize(band.rows * (row + 1));
  std::uint8_t* dst = out.data();
  for (std::uint32_t y = 0; y < band.rows; ++y) {
    const std::uint8_t* src = image.pixels.data() + (std::size_t{band.first_row} + y) * row;
    *dst++ = 1;
    std::memcpy(dst, src, bpp);
    for (std::size_t i = bpp; i < row; ++i) dst[i] = static_cast<std::uint8_t>(src[i] - src[i - bpp]);
    dst += row;
  }
}

void deflate_band(const Image& image, Band& band) {
  std::vector<std::uint8_t> filtered;
  filter_rows(image, band, filtered);
  if (filtered.size() > 0x7FFFFFFF) return;  // one deflate call takes at most 4 GiB; a crop is far smaller
  band.filtered_size = filtered.size();
  band.adler = adler32_z(adler32_z(0, nullptr, 0), filtered.data(), filtered.size());
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK) return;
  band.deflated.resize(deflateBound(&z, static_cast<uLong>(filtered.size())) + 16);
  z.next_in = filtered.data();
  z.avail_in = static_cast<uInt>(filtered.size());
  z.next_out = reinterpret_cast<Bytef*>(band.deflated.data());
  z.avail_out = static_cast<uInt>(band.deflated.size());
  const int result = deflate(&z, band.last ? Z_FINISH : Z_SYNC_FLUSH);
  band.ok = band.last ? result == Z_STREAM_END : (result == Z_OK && z.avail_in == 0);
  band.deflated.resize(band.deflated.size() - z.avail_out);
  deflateEnd(&z);
}

void put_u32(std::string& out, std::uint32_t v) {
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                         static_cast<char>(v)};
  out.append(bytes, 4);
}

void put_chunk(std::string& out, const char type[4], std::string_view data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.append(type, 4);
  out.append(data);
  put_u32(out, static_cast<std::uint32_t>(
                   crc32_z(0, reinterpret_cast<const Bytef*>(out.data() + start), out.size() - start)));
}

bool encodable(const Image& image) {
  return image.width > 0 && image.height > 0 && image.width <= 0x7FFFFFFF && image.height <= 0x7FFFFFFF &&
         (image.channels == 3 || image.channels == 4) && image.pixels.size() == image.row_bytes() * image.height;
}

}  // namespace

LibraryResult<std::string> encode_crop_png(const Image& image) {
  if (!encodable(image)) return LibraryError::io("the image cannot be encoded as PNG");
  const unsigned threads = std::max(1u, std::min(MAX_BANDS, std::thread::hardware_concurrency()));
  const std::uint32_t band_count = std::max<std::uint32_t>(1, std::min<std::uint32_t>(threads, image.height / MIN_BAND_ROWS));
  std::vector<Band> bands(band_count);
  const std::uint32_t per_band = image.height / band_count;
  for (std::uint32_t i = 0; i < band_count; ++i) {
    bands[i].first_row = i * per_band;
    bands[i].rows = i + 1 == band_count ? image.height - i * per_band : per_band;
    bands[i].last = i + 1 == band_count;
  }
  {
    std::vector<std::jthread> workers;
    for (std::uint32_t i = 1; i < band_count; ++i) workers.emplace_back([&image, &band = bands[i]] { deflate_band(image, band); });
    deflate_band(image, bands[0]);
  }

  std::string zlib = "\x78\x01";  // deflate, 32 KiB window, fastest level; the header check makes it a multiple of 31
  uLong adler = bands[0].adler;
  std::size_t total = 2 + 4;
  for (const Band& band : bands) total += band.deflated.size();
  zlib.reserve(total);
  for (std::size_t i = 0; i < bands.size(); ++i) {
    if (!bands[i].ok) return LibraryError::io("PNG compression failed");
    zlib += bands[i].deflated;
    if (i > 0) adler = adler32_combine(adler, bands[i].adler, static_cast<z_off_t>(bands[i].filtered_size));
  }
  put_u32(zlib, static_cast<std::uint32_t>(adler));

  std::string png = "\x89PNG\r\n\x1A\n";
  png.reserve(zlib.size() + zlib.size() / 100000 * 12 + 128);
  std::string header;
  put_u32(header, image.width);
  put_u32(header, image.height);
  header += '\x08';                                   // bit depth
  header += image.channels == 4 ? '\x06' : '\x02';   // RGBA or RGB
  header.append(3, '\0');                              // deflate, adaptive filters, no interlace
  put_chunk(png, "IHDR", header);
  // Data chunks of 1 MiB, well inside what every decoder accepts.
  constexpr std::size_t CHUNK = 1 << 20;
  for (std::size_t at = 0; at < zlib.size(); at += CHUNK)
    put_chunk(png, "IDAT", std::string_view(zlib).substr(at, CHUNK));
  put_chunk(png, "IEND", {});
  return png;
}

LibraryResult<void> encode_crop_png_file(const Image& image, const std::filesystem::path& path) {
  auto png = encode_crop_png(image);
  if (!png) return png.error();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return LibraryError::io(std::error_code(errno, std::generic_category()));
  const bool written = std::fwrite(png->data(), 1, png->size(), file) == png->size();
  const int err = errno;
  if (std::fclose(file) != 0 && written) return LibraryError::io(std::error_code(errno, std::generic_category()));
  if (!written) return LibraryError::io(std::error_code(err ? err : EIO, std::generic_category()));
  return {};
}

}  // namespace brelm
