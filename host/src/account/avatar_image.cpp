// Avatar preparation and the upload check. Sizes and pixel counts are checked before any pixel is decoded, so a
// huge or hostile file is refused cheaply.
#include "account/avatar_image.hpp"

#include <jpeglib.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

namespace brelm {

namespace {

namespace fs = std::filesystem;

// Turns a picked picture file into an upright JPEG of bounded size, and checks the finished JPEG
// before it is uploaded. prepare_avatar_image chooses the format by file extension, probes the
// dimensions, reads the EXIF orientation from the raw bytes, then decodes, turns, shrinks and
// re-encodes. The orientation readers walk each container's segments or chunks to the EXIF block
// and share one TIFF parser; metadata they cannot follow counts as orientation 1, not as an error.
// Refusals travel as error keys in LibraryResult, and libjpeg's own error exit is turned into one
// too.
constexpr std::uint64_t DECODE_MEMORY_LIMIT = 536'870'912;

LibraryError key(const char* k) { return LibraryError::other(k); }

// Does no bounds check, so the caller must ensure that at + 4 lies within the view. The bytes 00
// 00 01 02 give 258 read big-endian and 0x02010000 read little-endian. The cast through unsigned
// char keeps a byte such as 0xFF from being sign-extended over the higher bits.
std::uint32_t read_u32(std::string_view b, std::size_t at, bool little) {
  auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
  return little ? u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24 : u(3) | u(2) << 8 | u(1) << 16 | u(0) << 24;
}
std::uint16_t read_u16(std::string_view b, std::size_t at, bool little) {
  auto u = [&](std::size_t i) { return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at + i])); };
  return static_cast<std::uint16_t>(little ? u(0) | u(1) << 8 : u(1) | u(0) << 8);
}

// The orientation tag of IFD0 in a TIFF-structured EXIF block.
int orientation_in_tiff(std::string_view tiff) {
  // The length 6 is given because the literal holds zero bytes; without it the view would end
  // after "Exif". The prefix is optional here: jpeg_exif returns it as part of the segment, while
  // a block that starts directly with the byte order mark is parsed as it is.
  if (tiff.starts_with(std::string_view("Exif\0\0", 6))) tiff.remove_prefix(6);
  if (tiff.size() < 8) return 1;
  bool little;
  if (tiff.starts_with("II")) {
    little = true;
  } else if (tiff.starts_with("MM")) {
    little = false;
  } else {
    return 1;
  }
  const std::uint32_t ifd = read_u32(tiff, 4, little);
  // The offset comes from the file. It is compared with the size first, so that the unsigned
  // subtraction cannot wrap around.
  if (ifd > tiff.size() || tiff.size() - ifd < 2) return 1;
  const std::uint16_t count = read_u16(tiff, ifd, little);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Two bytes of entry count precede the 12-byte entries: with ifd = 8, entry 0 starts at 10 and
    // entry 1 at 22. A count larger than the data holds ends at the bounds check with orientation
    // 1.
    const std::size_t entry = ifd + 2 + std::size_t{i} * 12;
    if (entry + 12 > tiff.size()) return 1;
    if (read_u16(tiff, entry, little) != 0x0112) continue;
    // The value field starts 8 bytes into the entry. A 16-bit value sits in its first two bytes in
    // either byte order, so no shift is needed for big-endian files.
    const std::uint16_t value = read_u16(tiff, entry + 8, little);
    return value >= 1 && value <= 8 ? value : 1;
  }
  return 1;
}

std::string_view jpeg_exif(std::string_view b) {
  // Skips the two-byte start marker, which has no length field.
  std::size_t at = 2;
  while (at + 4 <= b.size() && static_cast<unsigned char>(b[at]) == 0xFF) {
    const auto marker = static_cast<unsigned char>(b[at + 1]);
    if (marker == 0xDA || marker == 0xD9) break;  // image data follows: no more metadata
    // The stored length counts its own two bytes but not the marker. A length of 16 means 14 bytes
    // of payload from at + 4, and the next marker at at + 18. A length below 2 would make length -
    // 2 wrap around.
    const std::size_t length = read_u16(b, at + 2, false);
    if (length < 2 || at + 2 + length > b.size()) break;
    std::string_view segment = b.substr(at + 4, length - 2);
    if (marker == 0xE1 && segment.starts_with(std::string_view("Exif\0\0", 6))) return segment;
    at += 2 + length;
  }
  return {};
}

std::string_view png_exif(std::string_view b) {
  std::size_t at = 8;
  while (at + 12 <= b.size()) {
    const std::size_t length = read_u32(b, at, false);
    // Each chunk has 12 bytes around its data: length, type and checksum. The loop condition
    // guarantees they are there, so the subtraction cannot go below zero.
    if (length > b.size() - at - 12) break;
    const std::string_view type = b.substr(at + 4, 4);
    if (type == "eXIf") return b.substr(at + 8, length);
    // Only an eXIf chunk ahead of the pixel data is found.
    if (type == "IDAT" || type == "IEND") break;
    at += 12 + length;
  }
  return {};
}

std::string_view webp_exif(std::string_view b) {
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::size_t length = read_u32(b, at + 4, true);
    if (length > b.size() - at - 8) break;
    if (b.substr(at, 4) == "EXIF") return b.substr(at + 8, length);
    // RIFF chunks are padded to an even size and the padding is not counted in length: a chunk of
    // 5 bytes moves the position by 8 + 5 + 1 = 14.
    at += 8 + length + (length & 1);
  }
  return {};
}

// mgr must stay the first member: libjpeg hands back a pointer to it, and jpeg_fail casts that
// pointer to the whole struct to reach the jump buffer.
struct JpegErrorExit {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default handler ends the process.
// Jumping back to the setjmp in encode_jpeg turns the failure into an ordinary error result.
void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrorExit*>(info->err)->jump, 1); }

}  // namespace

int read_image_orientation(std::string_view bytes, ImageFormat format) {
  switch (format) {
    case ImageFormat::Jpeg:
      return orientation_in_tiff(jpeg_exif(bytes));
    case ImageFormat::Png:
      return orientation_in_tiff(png_exif(bytes));
    case ImageFormat::Webp:
      return orientation_in_tiff(webp_exif(bytes));
    default:
      return 1;
  }
}

// Walks the output pixels and looks up the source pixel for each. Values 5 to 8 swap the sides.
// For orientation 6 and a 4 x 3 source the output is 3 x 4, and its top left pixel comes from sx =
// 0, sy = 2, the source's bottom left: a quarter turn clockwise.
Image apply_orientation(Image image, int orientation) {
  if (orientation <= 1 || orientation > 8) return image;
  const std::uint32_t w = image.width, h = image.height, c = image.channels;
  const bool swaps = orientation >= 5;
  Image out;
  out.width = swaps ? h : w;
  out.height = swaps ? w : h;
  out.channels = c;
  out.pixels.resize(image.pixels.size());
  for (std::uint32_t y = 0; y < out.height; ++y) {
    for (std::uint32_t x = 0; x < out.width; ++x) {
      std::uint32_t sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        case 8: sx = w - 1 - y; sy = x; break;
        default: break;
      }
      const auto* src = &image.pixels[(std::size_t{sy} * w + sx) * c];
      std::copy(src, src + c, &out.pixels[(std::size_t{y} * out.width + x) * c]);
    }
  }
  return out;
}

Image reduce_to_fit(const Image& image, std::uint32_t max_side) {
  if (image.width <= max_side && image.height <= max_side) return image;
  // The smaller ratio wins so that both sides fit: 4000 x 3000 with a limit of 2048 gives 0.512
  // and thus 2048 x 1536. A very thin picture could round to zero, as 10000 x 2 does (0.41), so
  // each side is kept at 1 or more.
  const double ratio = std::min(static_cast<double>(max_side) / image.width, static_cast<double>(max_side) / image.height);
  const auto nw = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(image.width * ratio)));
  const auto nh = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(image.height * ratio)));
  // The alpha of a picture reduced here is dropped when it is encoded.
  return scale_image(image, nw, nh, ScaleAlpha::Straight);
}

LibraryResult<std::string> encode_jpeg(const Image& image, int quality) {
  std::vector<std::uint8_t> rgb(std::size_t{image.width} * image.height * 3);
  for (std::size_t i = 0, n = std::size_t{image.width} * image.height; i < n; ++i) {
    for (int ch = 0; ch < 3; ++ch) {
      // With fewer than three channels the first one is repeated, which gives a grey RGB pixel.
      const std::uint32_t src_ch = image.channels >= 3 ? static_cast<std::uint32_t>(ch) : 0;
      rgb[i * 3 + ch] = image.pixels[i * image.channels + src_ch];
    }
  }
  jpeg_compress_struct info{};
  JpegErrorExit error{};
  info.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = jpeg_fail;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Must be set before the first libjpeg call that can fail, since jpeg_fail jumps here.
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return key("AVATAR_FORMAT_INVALID");
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  info.write_JFIF_header = TRUE;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = &rgb[std::size_t{info.next_scanline} * image.width * 3];
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

LibraryResult<PreparedImage> prepare_avatar_image(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  // The extension alone selects the decoder, so a name without a dot, or with only a leading one
  // such as ".png", is refused.
  if (dot == std::string::npos || dot == 0 || name == "..") return key("AVATAR_FORMAT_INVALID");
  std::string extension = name.substr(dot + 1);
  for (auto& ch : extension) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  ImageFormat format;
  if (extension == "jpg" || extension == "jpeg") {
    format = ImageFormat::Jpeg;
  } else if (extension == "png") {
    format = ImageFormat::Png;
  } else if (extension == "webp") {
    format = ImageFormat::Webp;
  } else {
    return key("AVATAR_FORMAT_INVALID");
  }
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec) return key("AVATAR_FILE_UNAVAILABLE");
  // A folder, a FIFO or a device is refused before it is opened (reading a FIFO would wait for a writer), each
  // refusal saying what is wrong rather than blaming the size.
  if (!fs::is_regular_file(status)) return key("AVATAR_FILE_NOT_REGULAR");
  const auto size = fs::file_size(path, ec);
  if (ec) return key("AVATAR_FILE_UNAVAILABLE");
  if (size == 0) return key("AVATAR_FILE_EMPTY");
  if (size > AVATAR_SOURCE_MAX_BYTES) return key("AVATAR_FILE_TOO_LARGE");
  std::ifstream in(path, std::ios::binary);
  if (!in) return key("AVATAR_FILE_UNAVAILABLE");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return key("AVATAR_FILE_UNAVAILABLE");

  auto dims = probe_image_size(bytes, format);
  if (!dims) return key("AVATAR_FORMAT_INVALID");
  // The product is formed in 64 bits, because a claimed 100000 x 100000 would not fit in 32.
  // Exactly 8000 x 8000 = 64,000,000 still passes.
  if (dims->width == 0 || dims->height == 0 ||
      std::uint64_t{dims->width} * dims->height > AVATAR_SOURCE_MAX_PIXELS) {
    return key("AVATAR_DIMENSIONS_INVALID");
  }
  // Read from the original bytes, because the JPEG made below carries no EXIF; the turn has to be
  // in the pixels themselves.
  const int orientation = read_image_orientation(bytes, format);
  auto image = decode_image(bytes, format, DecodeLimits{0, DECODE_MEMORY_LIMIT});
  if (!image) return key("AVATAR_FORMAT_INVALID");
  Image upright = reduce_to_fit(apply_orientation(std::move(*image), orientation), AVATAR_PREPARED_MAX_SIDE);
  auto jpeg = encode_jpeg(upright, AVATAR_JPEG_QUALITY);
  if (!jpeg) return jpeg.error();
  return PreparedImage{std::vector<std::uint8_t>(jpeg->begin(), jpeg->end()), "image/jpeg"};
}

LibraryResult<void> validate_avatar_upload(const std::vector<std::uint8_t>& bytes, std::string_view mime_type) {
  if (mime_type != "image/jpeg" || bytes.empty() || bytes.size() > AVATAR_UPLOAD_MAX_BYTES) {
    return key("AVATAR_FORMAT_INVALID");
  }
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto image = decode_image(view, ImageFormat::Jpeg, DecodeLimits{0, DECODE_MEMORY_LIMIT});
  if (!image) return key("AVATAR_FORMAT_INVALID");
  // Both sides must match exactly, so 512 x 511 is refused, not scaled.
  if (image->width != AVATAR_UPLOAD_SIDE || image->height != AVATAR_UPLOAD_SIDE) {
    return key("AVATAR_DIMENSIONS_INVALID");
  }
  return {};
}

}  // namespace brelm
