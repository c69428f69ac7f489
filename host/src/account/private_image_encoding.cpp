// The re-encoding of private images (see private_image_encoding.hpp).
#include "account/private_image_encoding.hpp"

#include "account/avatar_image.hpp"
#include "platform/images.hpp"

namespace brelm {
namespace {

LibraryError not_accepted() { return LibraryError::other(ANNOTATION_ATTACHMENT_INVALID); }

}  // namespace

LibraryResult<std::string> normalize_upload_image(std::string_view bytes) {
  if (bytes.empty()) return not_accepted();
  auto format = sniff_image_format(bytes.substr(0, 64));
  if (!format) return not_accepted();
  auto size = probe_image_size(bytes, *format);
  if (!size || size->width == 0 || size->height == 0) return not_accepted();
  if (std::uint64_t{size->width} * size->height > UPLOAD_IMAGE_MAX_PIXELS) return not_accepted();
  // The pixel gate above bounds the decode; its own buffers may take a few bytes per pixel on top of the pixels.
  DecodeLimits limits{UPLOAD_IMAGE_MAX_PIXELS, UPLOAD_IMAGE_MAX_PIXELS * 8};
  auto image = decode_image(bytes, *format, limits);
  if (!image) return not_accepted();
  auto jpeg = encode_jpeg(reduce_to_fit(*image, UPLOAD_IMAGE_MAX_SIDE), UPLOAD_IMAGE_JPEG_QUALITY);
  if (!jpeg || jpeg->size() > UPLOAD_IMAGE_MAX_BYTES) return not_accepted();
  return std::move(*jpeg);
}

}  // namespace brelm
