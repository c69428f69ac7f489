// Test images made with the same libraries the host decodes with (and a BMP writer by hand), so no fixture file or
// command-line tool is needed: pages with borders, and their bytes in each of the six page formats.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/images.hpp"

namespace brelm::test {

using Rgb = std::array<std::uint8_t, 3>;

// A page of `background` with a block of `content` at (left, top, width, height); `channels` 3 or 4 (alpha 255).
Image make_page(std::uint32_t width, std::uint32_t height, Rgb background, Rgb content, std::uint32_t left,
                std::uint32_t top, std::uint32_t block_width, std::uint32_t block_height, std::uint32_t channels = 3);
void set_pixel(Image& image, std::uint32_t x, std::uint32_t y, Rgb colour);

std::string encode_jpeg(const Image& image, int quality = 95, bool progressive = false);
std::string encode_png_bytes(const Image& image);
std::string encode_webp(const Image& image, bool lossless);
// At most 256 distinct colours; alpha 0 pixels become the transparent index.
std::string encode_gif(const Image& image);
// 24 bits a pixel bottom-up for RGB (the host's writer); 32 bits with an alpha mask (BITMAPV4HEADER) for RGBA.
std::string encode_bmp(const Image& image);
std::string encode_avif(const Image& image);
std::string encode_as(const Image& image, ImageFormat format);

}  // namespace brelm::test
