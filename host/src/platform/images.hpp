// Image files of comic pages and covers: telling the format, reading the pixel size from the header alone, decoding
// to 8-bit RGB or RGBA under a pixel gate and an allocation gate, and encoding PNG. Bytes in, an `Image` or a
// `LibraryError` out; no caller touches an image library directly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library_error.hpp"

namespace brelm {

enum class ImageFormat { Jpeg, Png, Webp, Gif, Bmp, Avif };

// Error texts of this module (LibraryError::other); callers that show something else map them.
inline constexpr const char* IMAGE_INVALID = "IMAGE_INVALID";          // unreadable header or pixel data
inline constexpr const char* IMAGE_UNSUPPORTED = "IMAGE_UNSUPPORTED";  // a variant this module does not decode
inline constexpr const char* IMAGE_TOO_LARGE = "IMAGE_TOO_LARGE";      // refused by a gate before decoding

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// Decoded pixels, row-major without padding. `channels` is 3 (RGB) when the source has no alpha and 4 (RGBA,
// straight alpha) when it has, so a re-encoded page keeps the form it came in.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 3;
  std::vector<std::uint8_t> pixels;  // width * height * channels bytes

  std::size_t row_bytes() const { return std::size_t{width} * channels; }
};

// Gates checked after the header is read and before any pixel buffer is allocated. `max_pixels` 0 means no pixel
// gate. `max_bytes` bounds what the decode allocates: the output pixels plus the decoder's own whole-image buffers
// (progressive JPEG coefficients, lossless WebP pixels, AVIF planes, GIF index raster).
struct DecodeLimits {
  std::uint64_t max_pixels = 0;
  std::uint64_t max_bytes = 134'217'728;
};

// "jpg"/"jpeg", "png", "webp", "gif", "bmp", "avif" in any case, with or without the leading dot.
std::optional<ImageFormat> image_format_from_extension(std::string_view extension);
// The format by its first bytes (16 are enough; AVIF needs its "ftyp" box).
std::optional<ImageFormat> sniff_image_format(std::string_view head);
std::string_view image_format_extension(ImageFormat format);  // "jpg", "png", ...

// The pixel size from the header alone; nothing is decoded. `IMAGE_INVALID` when the header cannot be read.
LibraryResult<ImageSize> probe_image_size(std::string_view bytes, ImageFormat format);
// The same from a file, reading only as far as the header reaches; `Io` when the file cannot be read.
LibraryResult<ImageSize> probe_image_file_size(const std::filesystem::path& path, ImageFormat format);

// The whole image (the first frame of a GIF, composed on its logical screen as RGBA). With `threads` above 1, a
// large single-scan JPEG is decoded in two parts at once, to the same pixels.
LibraryResult<Image> decode_image(std::string_view bytes, ImageFormat format, const DecodeLimits& limits,
                                  unsigned threads = 1);

// The image as RGBA (alpha 255 where the source had none).
Image image_to_rgba(const Image& image);
// The rectangle cut out of the image in its own channel layout, packed in the image's own buffer (pass a copy to
// keep the original). The rectangle must lie inside the image.
Image crop_image(Image image, std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height);

// How a reduction treats alpha: `Weighted` weighs each pixel's colour by its alpha, so that transparent pixels lend
// no colour (for pictures shown with their alpha); `Straight` averages every channel alike (for pictures whose
// alpha is dropped afterwards, which keep the colours stored under it).
enum class ScaleAlpha { Weighted, Straight };

// The image reduced to `width` × `height` (each at least 1 and at most the image's own), every output pixel the
// average of the source area it covers, edge pixels counted by the part of them inside.
Image scale_image(const Image& image, std::uint32_t width, std::uint32_t height,
                  ScaleAlpha alpha = ScaleAlpha::Weighted);

// How hard the PNG encoder works. `Fast` is for images someone is waiting for (display pages): the Sub filter and
// run-length deflate, about five times faster than the default on photo-like pages for a file some 5-10% larger.
enum class PngEffort { Fast, Default };

LibraryResult<std::string> encode_png(const Image& image, PngEffort effort);
// An uncompressed 24-bit BMP of an RGB image (bottom-up rows, each padded to four bytes): no work to write or to
// read, for small pictures handed straight to a page.
std::string encode_bmp(const Image& image);
// Streams the PNG into `path` (created or truncated); `Io` when the file cannot be written.
LibraryResult<void> encode_png_file(const Image& image, const std::filesystem::path& path, PngEffort effort);

}  // namespace brelm
