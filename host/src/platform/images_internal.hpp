// Shared pieces of the image decoders (images_decode.cpp, images_bmp.cpp); not for use outside platform/images*.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/images.hpp"

namespace brelm::image_detail {

LibraryError invalid();
// None when an image of this size whose decode allocates `bytes` passes the gates, else the refusal.
std::optional<LibraryError> admit(const DecodeLimits& limits, std::uint32_t width, std::uint32_t height,
                                  std::uint64_t bytes);
LibraryResult<Image> decode_bmp(std::string_view bytes, const DecodeLimits& limits);

}  // namespace brelm::image_detail
