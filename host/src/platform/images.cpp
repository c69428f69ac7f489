// Image formats by extension and first bytes, header probing of the pixel size, pixel helpers and the PNG encoder.
// Headers are read by hand (a few fields each) except AVIF, whose size sits in nested boxes that libavif parses
// without touching the coded data. The decoders live in images_decode.cpp.
#include "platform/images.hpp"
#include "platform/images_internal.hpp"

#include <avif/avif.h>
#include <png.h>
#include <zlib.h>
#include <webp/decode.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace brelm {
namespace fs = std::filesystem;

namespace {

using image_detail::invalid;

std::uint32_t be16(const unsigned char* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t be32(const unsigned char* p) { return (be16(p) << 16) | be16(p + 2); }
std::uint32_t le16(const unsigned char* p) { return (std::uint32_t{p[1]} << 8) | p[0]; }
std::uint32_t le32(const unsigned char* p) { return (le16(p + 2) << 16) | le16(p); }

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Reads `n` bytes at `offset` of the image; false past the end. Lets the JPEG walker run over a buffer or a file.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual bool read(std::uint64_t offset, std::size_t n, unsigned char* out) = 0;
};

class BufferSource final : public ByteSource {
 public:
  explicit BufferSource(std::string_view bytes) : bytes_(bytes) {}
  bool read(std::uint64_t offset, std::size_t n, unsigned char* out) override {
    if (offset > bytes_.size() || bytes_.size() - offset < n) return false;
    std::memcpy(out, bytes_.data() + offset, n);
    return true;
  }

 private:
  std::string_view bytes_;
};

class FileSource final : public ByteSource {
 public:
  explicit FileSource(std::ifstream& in) : in_(in) {}
  bool read(std::uint64_t offset, std::size_t n, unsigned char* out) override {
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(in_.gcount()) == n;
  }

 private:
  std::ifstream& in_;
};

bool is_jpeg_sof(unsigned char marker) {
  // SOF0..SOF15 without DHT (C4), JPG (C8) and DAC (CC).
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks the marker segments up to the first frame header. A hostile file can only make this read forward.
LibraryResult<ImageSize> probe_jpeg(ByteSource& src) {
  unsigned char b[9];
  if (!src.read(0, 2, b) || b[0] != 0xFF || b[1] != 0xD8) return invalid();
  std::uint64_t pos = 2;
  for (;;) {
    if (!src.read(pos, 2, b) || b[0] != 0xFF) return invalid();
    unsigned char marker = b[1];
    pos += 2;
    if (marker == 0xFF) {  // fill byte: the marker follows
      --pos;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA) return invalid();              // end or scan before a frame
    if (!src.read(pos, 2, b)) return invalid();
    std::uint32_t length = be16(b);
    if (length < 2) return invalid();
    if (is_jpeg_sof(marker)) {
      if (length < 8 || !src.read(pos + 2, 5, b)) return invalid();
      ImageSize size{be16(b + 3), be16(b + 1)};
      // A height of 0 defers to a DNL marker after the first scan; no page in practice, and not probed.
      if (size.width == 0 || size.height == 0) return invalid();
      return size;
    }
    pos += length;
  }
}

LibraryResult<ImageSize> probe_png(std::string_view bytes) {
  static const unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const unsigned char* p = bytes_of(bytes);
  if (bytes.size() < 24 || std::memcmp(p, SIGNATURE, 8) != 0 || std::memcmp(p + 12, "IHDR", 4) != 0) return invalid();
  ImageSize size{be32(p + 16), be32(p + 20)};
  if (size.width == 0 || size.height == 0 || size.width > 0x7FFFFFFF || size.height > 0x7FFFFFFF) return invalid();
  return size;
}

LibraryResult<ImageSize> probe_gif(std::string_view bytes) {
  const unsigned char* p = bytes_of(bytes);
  if (bytes.size() < 10 || (std::memcmp(p, "GIF87a", 6) != 0 && std::memcmp(p, "GIF89a", 6) != 0)) return invalid();
  ImageSize size{le16(p + 6), le16(p + 8)};
  if (size.width == 0 || size.height == 0) return invalid();
  return size;
}

LibraryResult<ImageSize> probe_bmp(std::string_view bytes) {
  const unsigned char* p = bytes_of(bytes);
  if (bytes.size() < 26 || p[0] != 'B' || p[1] != 'M') return invalid();
  std::uint32_t header = le32(p + 14);
  if (header == 12) return ImageSize{le16(p + 18), le16(p + 20)};
  if (header < 40) return invalid();
  auto width = static_cast<std::int32_t>(le32(p + 18));
  auto height = static_cast<std::int32_t>(le32(p + 22));
  // A negative height marks rows stored top-down; the size is its magnitude.
  if (width <= 0 || height == 0 || height == INT32_MIN) return invalid();
  return ImageSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height < 0 ? -height : height)};
}

LibraryResult<ImageSize> probe_webp(std::string_view bytes) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes_of(bytes), bytes.size(), &features) != VP8_STATUS_OK) return invalid();
  if (features.width <= 0 || features.height <= 0) return invalid();
  return ImageSize{static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height)};
}

// `attach` points the decoder at the bytes or the file; parsing reads the boxes, not the coded image.
template <class Attach>
LibraryResult<ImageSize> probe_avif(Attach attach) {
  avifDecoder* decoder = avifDecoderCreate();
  if (!decoder) return invalid();
  // libavif refuses any limit above its default (268 Mpx, far past every page gate); dimensions are left free.
  decoder->imageSizeLimit = AVIF_DEFAULT_IMAGE_SIZE_LIMIT;
  decoder->imageDimensionLimit = 0;
  decoder->ignoreExif = AVIF_TRUE;
  decoder->ignoreXMP = AVIF_TRUE;
  LibraryResult<ImageSize> out = invalid();
  if (attach(decoder) == AVIF_RESULT_OK && avifDecoderParse(decoder) == AVIF_RESULT_OK && decoder->image->width > 0 &&
      decoder->image->height > 0)
    out = ImageSize{decoder->image->width, decoder->image->height};
  avifDecoderDestroy(decoder);
  return out;
}

}  // namespace

std::optional<ImageFormat> image_format_from_extension(std::string_view extension) {
  if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  std::string lower(extension);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "jpg" || lower == "jpeg") return ImageFormat::Jpeg;
  if (lower == "png") return ImageFormat::Png;
  if (lower == "webp") return ImageFormat::Webp;
  if (lower == "gif") return ImageFormat::Gif;
  if (lower == "bmp") return ImageFormat::Bmp;
  if (lower == "avif") return ImageFormat::Avif;
  return std::nullopt;
}

std::optional<ImageFormat> sniff_image_format(std::string_view head) {
  const unsigned char* p = bytes_of(head);
  auto starts = [&](const char* magic, std::size_t at = 0) {
    std::size_t n = std::strlen(magic);
    return head.size() >= at + n && std::memcmp(p + at, magic, n) == 0;
  };
  if (head.size() >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return ImageFormat::Jpeg;
  if (starts("\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
  if (starts("GIF87a") || starts("GIF89a")) return ImageFormat::Gif;
  if (starts("RIFF") && starts("WEBP", 8)) return ImageFormat::Webp;
  if (starts("BM") && head.size() >= 18) return ImageFormat::Bmp;
  if (starts("ftyp", 4) && head.size() >= 12) {
    // The major brand, then the compatible brands up to the end of the box (or of what we were given).
    std::size_t box_end = std::min<std::size_t>(be32(p), head.size());
    for (std::size_t at = 8; at + 4 <= box_end; at += 4) {
      if (at == 12) continue;  // minor version
      if (std::memcmp(p + at, "avif", 4) == 0 || std::memcmp(p + at, "avis", 4) == 0) return ImageFormat::Avif;
    }
  }
  return std::nullopt;
}

std::string_view image_format_extension(ImageFormat format) {
  switch (format) {
    case ImageFormat::Jpeg: return "jpg";
    case ImageFormat::Png: return "png";
    case ImageFormat::Webp: return "webp";
    case ImageFormat::Gif: return "gif";
    case ImageFormat::Bmp: return "bmp";
    case ImageFormat::Avif: return "avif";
  }
  return "";
}

LibraryResult<ImageSize> probe_image_size(std::string_view bytes, ImageFormat format) {
  switch (format) {
    case ImageFormat::Jpeg: {
      BufferSource src(bytes);
      return probe_jpeg(src);
    }
    case ImageFormat::Png: return probe_png(bytes);
    case ImageFormat::Gif: return probe_gif(bytes);
    case ImageFormat::Bmp: return probe_bmp(bytes);
    case ImageFormat::Webp: return probe_webp(bytes);
    case ImageFormat::Avif:
      return probe_avif([&](avifDecoder* d) { return avifDecoderSetIOMemory(d, bytes_of(bytes), bytes.size()); });
  }
  return invalid();
}

LibraryResult<ImageSize> probe_image_file_size(const fs::path& path, ImageFormat format) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return LibraryError::io(std::error_code(errno ? errno : ENOENT, std::generic_category()));
  if (format == ImageFormat::Jpeg) {
    FileSource src(in);
    return probe_jpeg(src);
  }
  if (format == ImageFormat::Avif) {
    in.close();
    std::string name = path.string();
    return probe_avif([&](avifDecoder* d) { return avifDecoderSetIOFile(d, name.c_str()); });
  }
  // Every other header lies in the first few dozen bytes.
  std::string head(64, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  if (in.bad()) return LibraryError::io("read failed");
  head.resize(static_cast<std::size_t>(in.gcount()));
  return probe_image_size(head, format);
}

Image image_to_rgba(const Image& image) {
  if (image.channels == 4) return image;
  Image out{image.width, image.height, 4, {}};
  std::size_t count = std::size_t{image.width} * image.height;
  out.pixels.resize(count * 4);
  for (std::size_t i = 0; i < count; ++i) {
    out.pixels[i * 4] = image.pixels[i * 3];
    out.pixels[i * 4 + 1] = image.pixels[i * 3 + 1];
    out.pixels[i * 4 + 2] = image.pixels[i * 3 + 2];
    out.pixels[i * 4 + 3] = 255;
  }
  return out;
}

Image crop_image(Image image, std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height) {
  // Rows move towards the start of the buffer only, so they can be packed in place without a second image.
  std::size_t from_stride = image.row_bytes();
  std::size_t to_stride = std::size_t{width} * image.channels;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* from = image.pixels.data() + (std::size_t{top} + y) * from_stride + std::size_t{left} * image.channels;
    std::memmove(image.pixels.data() + y * to_stride, from, to_stride);
  }
  image.width = width;
  image.height = height;
  image.pixels.resize(to_stride * height);
  return image;
}

// ---- PNG encoding -------------------------------------------------------------------------------------------------

namespace {

// Where the encoder's bytes go: a string or a file. `failed` is set by a short write.
struct PngSink {
  std::string* buffer = nullptr;
  std::FILE* file = nullptr;
};

void png_sink_write(png_structp png, png_bytep data, png_size_t size) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (sink->buffer) {
    sink->buffer->append(reinterpret_cast<const char*>(data), size);
  } else if (std::fwrite(data, 1, size, sink->file) != size) {
    png_error(png, "write failed");
  }
}

void png_sink_flush(png_structp) {}
[[noreturn]] void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet(png_structp, png_const_charp) {}

// Kept free of objects with destructors: libpng leaves it by longjmp on any error.
bool write_png(const Image& image, PngSink* sink, PngEffort effort) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, sink, png_sink_write, png_sink_flush);
  png_set_IHDR(png, info, image.width, image.height, 8, image.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (effort == PngEffort::Fast) {
    // One cheap filter and run-length matching only: most of the default's time goes to level-6 string matching
    // and to trying five filters per row. After the Sub filter, flat comic art is long runs of zeros, which RLE
    // packs nearly as well; grainy photo-like art costs about a tenth more bytes than level 6, at a fifth the time.
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  }
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < image.height; ++y)
    png_write_row(png, const_cast<png_bytep>(image.pixels.data() + y * image.row_bytes()));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool encodable(const Image& image) {
  return image.width > 0 && image.height > 0 && (image.channels == 3 || image.channels == 4) &&
         image.pixels.size() == image.row_bytes() * image.height;
}

}  // namespace

LibraryResult<std::string> encode_png(const Image& image, PngEffort effort) {
  if (!encodable(image)) return invalid();
  std::string out;
  PngSink sink{&out, nullptr};
  if (!write_png(image, &sink, effort)) return invalid();
  return out;
}

LibraryResult<void> encode_png_file(const Image& image, const fs::path& path, PngEffort effort) {
  if (!encodable(image)) return invalid();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return LibraryError::io(std::error_code(errno, std::generic_category()));
  PngSink sink{nullptr, file};
  bool ok = write_png(image, &sink, effort);
  int err = errno;
  if (std::fclose(file) != 0 && ok) return LibraryError::io(std::error_code(errno, std::generic_category()));
  if (!ok) return LibraryError::io(std::error_code(err ? err : EIO, std::generic_category()));
  return {};
}

}  // namespace brelm
