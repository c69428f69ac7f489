// Small real image files for the avatar tests, encoded by the host's own PNG encoder.
#pragma once

#include <string>

#include "platform/images.hpp"

namespace brelm::test {

inline std::string small_png(std::uint8_t shade) {
  Image image;
  image.width = 4;
  image.height = 3;
  image.channels = 3;
  image.pixels.assign(4 * 3 * 3, shade);
  auto png = encode_png(image, PngEffort{});
  return png ? *png : std::string();
}

}  // namespace brelm::test
