// Reducing an image by area averaging: each output pixel takes the mean of the source rectangle it covers, the
// rectangle's edge pixels counted by the fraction that falls inside. Two separable passes over 32-bit floats; with
// alpha weighted, the colour channels are multiplied by alpha first and divided back at the end.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "platform/images.hpp"

namespace brelm {
namespace {

struct Tap {
  std::uint32_t first = 0;  // first source index
  std::vector<float> weights;  // for first, first + 1, ...; they add up to 1
};

// The source span of each of `out` outputs over `in` inputs.
std::vector<Tap> taps_for(std::uint32_t in, std::uint32_t out) {
  std::vector<Tap> taps(out);
  const double step = static_cast<double>(in) / out;
  for (std::uint32_t i = 0; i < out; ++i) {
    const double from = i * step;
    const double to = std::min<double>(in, (i + 1) * step);
    auto first = static_cast<std::uint32_t>(std::floor(from));
    auto last = std::min(in - 1, static_cast<std::uint32_t>(std::ceil(to)) - 1);
    Tap& tap = taps[i];
    tap.first = first;
    for (std::uint32_t k = first; k <= last; ++k) {
      const double covered = std::min<double>(to, k + 1) - std::max<double>(from, k);
      tap.weights.push_back(static_cast<float>(covered / step));
    }
  }
  return taps;
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

}  // namespace

Image scale_image(const Image& image, std::uint32_t width, std::uint32_t height, ScaleAlpha mode) {
  const std::uint32_t c = image.channels;
  const bool alpha = c == 4 && mode == ScaleAlpha::Weighted;
  const std::vector<Tap> across = taps_for(image.width, width);
  const std::vector<Tap> down = taps_for(image.height, height);

  // Across: every source row reduced to `width` pixels.
  std::vector<float> rows(std::size_t{image.height} * width * c);
  std::vector<float> line(std::size_t{image.width} * c);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* src = image.pixels.data() + std::size_t{y} * image.row_bytes();
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const float a = alpha ? src[x * 4 + 3] / 255.0f : 1.0f;
      for (std::uint32_t k = 0; k < c; ++k) {
        const float v = src[x * c + k];
        line[x * c + k] = alpha && k < 3 ? v * a : v;
      }
    }
    float* dst = rows.data() + std::size_t{y} * width * c;
    for (std::uint32_t x = 0; x < width; ++x) {
      const Tap& tap = across[x];
      for (std::uint32_t k = 0; k < c; ++k) {
        float sum = 0;
        for (std::size_t t = 0; t < tap.weights.size(); ++t) sum += line[(tap.first + t) * c + k] * tap.weights[t];
        dst[x * c + k] = sum;
      }
    }
  }

  // Down: the reduced rows combined into `height` rows.
  Image out;
  out.width = width;
  out.height = height;
  out.channels = c;
  out.pixels.resize(std::size_t{width} * height * c);
  const std::size_t row = std::size_t{width} * c;
  std::vector<float> acc(row);
  for (std::uint32_t y = 0; y < height; ++y) {
    const Tap& tap = down[y];
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (std::size_t t = 0; t < tap.weights.size(); ++t) {
      const float* src = rows.data() + (tap.first + t) * row;
      const float w = tap.weights[t];
      for (std::size_t i = 0; i < row; ++i) acc[i] += src[i] * w;
    }
    std::uint8_t* dst = out.pixels.data() + y * row;
    for (std::uint32_t x = 0; x < width; ++x) {
      const float* px = &acc[std::size_t{x} * c];
      if (alpha) {
        const float a = px[3];
        for (std::uint32_t k = 0; k < 3; ++k) dst[x * 4 + k] = a > 0 ? to_byte(px[k] * 255.0f / a) : 0;
        dst[x * 4 + 3] = to_byte(a);
      } else {
        for (std::uint32_t k = 0; k < c; ++k) dst[x * c + k] = to_byte(px[k]);
      }
    }
  }
  return out;
}

}  // namespace brelm
