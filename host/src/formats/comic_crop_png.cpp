// The banded PNG writer of display-page crops. Each band of rows is Sub-filtered and deflated on its own thread with
// the run-length writer; every band but the last ends on an empty stored block that leaves the stream byte-aligned,
// so the bands' outputs follow each other as one valid stream, and the Adler-32 of the whole is combined from the
// bands'. Each band also cuts its output into IDAT chunks and sums their CRCs, and the file is written from the
// bands' buffers as they are: nothing of the size of the image is copied after the decode. Run-length matching
// only: after the Sub filter flat comic art is long runs of zeros, and grain has no matches worth finding.
#include "formats/comic_crop_png.hpp"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/cores.hpp"
#include "platform/deflate_runs.hpp"

namespace brelm {
namespace {

constexpr std::uint32_t MIN_BAND_ROWS = 128;
constexpr unsigned MAX_BANDS = 8;
constexpr std::size_t BLOCK_BYTES = 256 * 1024;  // filtered rows deflated as one block: stays in the core's cache
constexpr std::size_t CHUNK_BYTES = 1 << 20;     // IDAT chunks of 1 MiB, well inside what every decoder accepts

// Length and type in front of a chunk's data, its CRC behind it.
struct ChunkFrame {
  std::array<std::uint8_t, 8> head{};
  std::array<std::uint8_t, 4> crc{};
  std::size_t offset = 0;
  std::size_t size = 0;
};

struct Band {
  std::uint32_t first_row = 0;  // in the region
  std::uint32_t rows = 0;
  bool first = false;
  bool last = false;
  std::vector<std::uint8_t> deflated;
  std::vector<ChunkFrame> chunks;
  std::uint32_t adler = 1;
  std::size_t filtered_size = 0;
  bool ok = false;
};

void store_u32(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 24);
  out[1] = static_cast<std::uint8_t>(v >> 16);
  out[2] = static_cast<std::uint8_t>(v >> 8);
  out[3] = static_cast<std::uint8_t>(v);
}

void put_u32(std::string& out, std::uint32_t v) {
  std::uint8_t bytes[4];
  store_u32(bytes, v);
  out.append(reinterpret_cast<const char*>(bytes), 4);
}

// libdeflate takes a null buffer as a request for the initial value, so an empty chunk (IEND) skips the data step.
std::uint32_t chunk_crc(const char type[4], const void* data, std::size_t size) {
  std::uint32_t crc = libdeflate_crc32(0, type, 4);
  return size ? static_cast<std::uint32_t>(libdeflate_crc32(crc, data, size)) : crc;
}

void put_chunk(std::string& out, const char type[4], std::string_view data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  out.append(type, 4);
  out.append(data);
  put_u32(out, chunk_crc(type, reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// The band's rows, each as filter type 1 (Sub) followed by the differences to the pixel on its left, deflated a few
// rows at a time.
void deflate_rows(const Image& image, const ContentRect& region, Band& band) {
  const std::size_t bpp = image.channels;
  const std::size_t row = std::size_t{region.width} * bpp;
  const std::size_t stride = image.row_bytes();
  const std::size_t rows_per_block = std::max<std::size_t>(1, BLOCK_BYTES / (row + 1));
  std::vector<std::uint8_t> filtered(std::min<std::size_t>(rows_per_block, band.rows) * (row + 1));
  std::vector<std::uint8_t> start;
  if (band.first) start = {0x78, 0x01};  // deflate, 32 KiB window, fastest level; the check makes it a multiple of 31
  // Run-length coding of photo-like rows packs to some 70%; the buffer grows past that if it must.
  start.reserve(std::size_t{band.rows} * (row + 1) * 3 / 4 + 4096);
  RunDeflater deflater(std::move(start));
  std::uint32_t adler = 1;
  for (std::uint32_t y = 0; y < band.rows;) {
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(rows_per_block, band.rows - y));
    std::uint8_t* dst = filtered.data();
    for (std::uint32_t k = 0; k < n; ++k, ++y) {
      const std::uint8_t* __restrict src =
          image.pixels.data() + (std::size_t{region.top} + band.first_row + y) * stride + std::size_t{region.left} * bpp;
      std::uint8_t* __restrict out = dst + 1;
      *dst = 1;
      std::memcpy(out, src, bpp);
      for (std::size_t i = bpp; i < row; ++i) out[i] = static_cast<std::uint8_t>(src[i] - src[i - bpp]);
      dst += row + 1;
    }
    const std::size_t bytes = static_cast<std::size_t>(dst - filtered.data());
    adler = libdeflate_adler32(adler, filtered.data(), bytes);
    deflater.add({filtered.data(), bytes});
    band.filtered_size += bytes;
  }
  if (band.last)
    deflater.finish();
  else
    deflater.sync();
  band.adler = adler;
  band.deflated = std::move(deflater.output());
  for (std::size_t at = 0; at < band.deflated.size(); at += CHUNK_BYTES) {
    ChunkFrame frame;
    frame.offset = at;
    frame.size = std::min(CHUNK_BYTES, band.deflated.size() - at);
    store_u32(frame.head.data(), static_cast<std::uint32_t>(frame.size));
    std::memcpy(frame.head.data() + 4, "IDAT", 4);
    store_u32(frame.crc.data(), chunk_crc("IDAT", band.deflated.data() + at, frame.size));
    band.chunks.push_back(frame);
  }
  band.ok = true;
}

// A band that runs out of memory fails the encoding instead of ending the process from its thread.
void deflate_band(const Image& image, const ContentRect& region, Band& band) noexcept {
  try {
    deflate_rows(image, region, band);
  } catch (const std::bad_alloc&) {
    band.ok = false;
  }
}

bool encodable(const Image& image, const ContentRect& region) {
  return image.width > 0 && image.height > 0 && image.width <= 0x7FFFFFFF && image.height <= 0x7FFFFFFF &&
         (image.channels == 3 || image.channels == 4) && image.pixels.size() == image.row_bytes() * image.height &&
         region.width > 0 && region.height > 0 && region.left < image.width && region.top < image.height &&
         region.width <= image.width - region.left && region.height <= image.height - region.top;
}


// The encoded file as pieces: its head (signature and header), the bands' chunks and its tail (the Adler-32 in a
// last small IDAT chunk, and IEND).
struct EncodedPng {
  std::string head;
  std::vector<Band> bands;
  std::string tail;

  template <class Visit>
  void each_piece(Visit visit) const {
    visit(head.data(), head.size());
    for (const Band& band : bands)
      for (const ChunkFrame& c : band.chunks) {
        visit(c.head.data(), c.head.size());
        visit(band.deflated.data() + c.offset, c.size);
        visit(c.crc.data(), c.crc.size());
      }
    visit(tail.data(), tail.size());
  }
};

LibraryResult<EncodedPng> encode(const Image& image, const ContentRect& region) {
  if (!encodable(image, region)) return LibraryError::io("the image cannot be encoded as PNG");
  const unsigned threads = std::min(MAX_BANDS, usable_cores());
  const std::uint32_t band_count =
      std::max<std::uint32_t>(1, std::min<std::uint32_t>(threads, region.height / MIN_BAND_ROWS));
  EncodedPng png;
  png.bands.resize(band_count);
  const std::uint32_t per_band = region.height / band_count;
  for (std::uint32_t i = 0; i < band_count; ++i) {
    Band& band = png.bands[i];
    band.first_row = i * per_band;
    band.rows = i + 1 == band_count ? region.height - i * per_band : per_band;
    band.first = i == 0;
    band.last = i + 1 == band_count;
  }
  try {
    std::vector<std::jthread> workers;
    for (std::uint32_t i = 1; i < band_count; ++i)
      workers.emplace_back([&image, &region, &band = png.bands[i]] { deflate_band(image, region, band); });
    deflate_band(image, region, png.bands[0]);
  } catch (const std::system_error&) {
    return LibraryError::io("PNG compression failed");
  }

  for (const Band& band : png.bands)
    if (!band.ok) return LibraryError::io("PNG compression failed");
  uLong adler = png.bands[0].adler;
  for (std::size_t i = 1; i < png.bands.size(); ++i)
    adler = adler32_combine(adler, png.bands[i].adler, static_cast<z_off_t>(png.bands[i].filtered_size));

  png.head = "\x89PNG\r\n\x1A\n";
  std::string header;
  put_u32(header, region.width);
  put_u32(header, region.height);
  header += '\x08';                                  // bit depth
  header += image.channels == 4 ? '\x06' : '\x02';  // RGBA or RGB
  header.append(3, '\0');                             // deflate, adaptive filters, no interlace
  put_chunk(png.head, "IHDR", header);
  std::string trailer;
  put_u32(trailer, static_cast<std::uint32_t>(adler));
  put_chunk(png.tail, "IDAT", trailer);
  put_chunk(png.tail, "IEND", {});
  return png;
}

LibraryError write_error(int err) { return LibraryError::io(std::error_code(err ? err : EIO, std::generic_category())); }

// Writes every piece with as few system calls as the vector limit allows, resuming after short writes.
bool write_all(int fd, std::vector<iovec>& pieces) {
  std::size_t next = 0;
  while (next < pieces.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(pieces.size() - next, IOV_MAX));
    const ssize_t written = ::writev(fd, pieces.data() + next, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    std::size_t left = static_cast<std::size_t>(written);
    while (next < pieces.size() && left >= pieces[next].iov_len) left -= pieces[next++].iov_len;
    if (left) {
      pieces[next].iov_base = static_cast<char*>(pieces[next].iov_base) + left;
      pieces[next].iov_len -= left;
    }
  }
  return true;
}

ContentRect whole(const Image& image) { return ContentRect{0, 0, image.width, image.height}; }

}  // namespace

LibraryResult<std::string> encode_crop_png(const Image& image, const ContentRect& region) {
  auto png = encode(image, region);
  if (!png) return png.error();
  std::string bytes;
  std::size_t total = 0;
  png->each_piece([&](const void*, std::size_t size) { total += size; });
  bytes.reserve(total);
  png->each_piece([&](const void* data, std::size_t size) { bytes.append(static_cast<const char*>(data), size); });
  return bytes;
}

LibraryResult<std::string> encode_crop_png(const Image& image) { return encode_crop_png(image, whole(image)); }

LibraryResult<void> encode_crop_png_file(const Image& image, const ContentRect& region,
                                         const std::filesystem::path& path) {
  auto png = encode(image, region);
  if (!png) return png.error();
  std::vector<iovec> pieces;
  png->each_piece([&](const void* data, std::size_t size) {
    if (size) pieces.push_back(iovec{const_cast<void*>(data), size});
  });
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return write_error(errno);
  const bool written = write_all(fd, pieces);
  const int err = errno;
  if (::close(fd) != 0 && written) return write_error(errno);
  if (!written) return write_error(err);
  return {};
}

LibraryResult<void> encode_crop_png_file(const Image& image, const std::filesystem::path& path) {
  return encode_crop_png_file(image, whole(image), path);
}

}  // namespace brelm
