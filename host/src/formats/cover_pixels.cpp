// The cover's pixel bound, read from the header alone (see cover_pixels.hpp).
#include "formats/cover_pixels.hpp"

#include <array>
#include <fstream>

#include "platform/images.hpp"

namespace brelm {

namespace {

// A header that cannot be read gives the windows nothing to decode (theirs fail as ours did): only a size read past
// the bound is refused.
bool within(const LibraryResult<ImageSize>& size) {
  return !size || std::uint64_t{size->width} * size->height <= COVER_MAX_PIXELS;
}

}  // namespace

bool cover_within_pixel_bound(std::string_view bytes) {
  const auto format = sniff_image_format(bytes.substr(0, 64));
  return !format || within(probe_image_size(bytes, *format));
}

bool cover_file_within_pixel_bound(const std::filesystem::path& path) {
  std::array<char, 64> head{};
  std::ifstream in(path, std::ios::binary);
  in.read(head.data(), head.size());
  const auto format = sniff_image_format(std::string_view(head.data(), static_cast<std::size_t>(in.gcount())));
  return !format || within(probe_image_file_size(path, *format));
}

}  // namespace brelm
