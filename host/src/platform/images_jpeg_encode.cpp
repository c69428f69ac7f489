// JPEG encoding of decoded pixels (covers sent to the cloud are JPEG whatever they were read from).
#include <turbojpeg.h>

#include <memory>

#include "platform/images.hpp"

namespace brelm {

LibraryResult<std::string> encode_jpeg(const Image& image, int quality) {
  if (image.width == 0 || image.height == 0 || (image.channels != 3 && image.channels != 4) ||
      image.pixels.size() != std::size_t{image.width} * image.height * image.channels)
    return LibraryError::other(IMAGE_INVALID);
  std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
  if (!handle) return LibraryError::other(IMAGE_INVALID);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int format = image.channels == 4 ? TJPF_RGBA : TJPF_RGB;
  // Alpha has no place in a JPEG; libjpeg-turbo drops it, which shows transparent parts as their stored colour.
  const int done = tjCompress2(handle.get(), image.pixels.data(), static_cast<int>(image.width),
                               static_cast<int>(image.row_bytes()), static_cast<int>(image.height), format, &out,
                               &size, TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(out, tjFree);
  if (done != 0 || !out) return LibraryError::other(IMAGE_INVALID);
  return std::string(reinterpret_cast<const char*>(out), size);
}

}  // namespace brelm
