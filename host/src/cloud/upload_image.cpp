// Re-encoding note images as JPEG (see upload_image.hpp).
#include "cloud/upload_image.hpp"

#include "account/avatar_image.hpp"
#include "platform/images.hpp"

namespace brelm {
namespace {
// Turns the bytes of a note image into an upright JPEG by sniffing the format, decoding under a
// pixel limit, applying the orientation and encoding again, with one error key for a failure at
// these steps.
constexpr int NOTE_IMAGE_JPEG_QUALITY = 90;
}

LibraryResult<std::string> normalize_upload_image(std::string_view bytes) {
  const auto format = sniff_image_format(bytes.substr(0, std::min<std::size_t>(bytes.size(), 64)));
  if (!format) return LibraryError::other(ANNOTATION_ATTACHMENT_INVALID);
  DecodeLimits limits;
  limits.max_pixels = UPLOAD_IMAGE_MAX_PIXELS;
  auto image = decode_image(bytes, *format, limits);
  if (!image) return LibraryError::other(ANNOTATION_ATTACHMENT_INVALID);
  // The orientation is read from the original bytes; the new JPEG is made from the already turned
  // picture.
  Image upright = apply_orientation(std::move(*image), read_image_orientation(bytes, *format));
  auto jpeg = encode_jpeg(upright, NOTE_IMAGE_JPEG_QUALITY);
  if (!jpeg) return LibraryError::other(ANNOTATION_ATTACHMENT_INVALID);
  return std::move(*jpeg);
}

}  // namespace brelm
