/*
 * Checks the icons that app_icon_png returns by reading the PNG header bytes directly: signature,
 * then width, height and colour type at their fixed offsets.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "app/app_icons.hpp"

namespace brelm {
namespace {

std::uint32_t be32(std::string_view b, std::size_t at) {
  auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
  return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}

TEST(app_icons, every_size_is_an_rgba_png_of_that_size) {
  for (int size : APP_ICON_SIZES) {
    auto png = app_icon_png(size);
    ASSERT_GT(png.size(), 33u) << size;
    EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(be32(png, 16), static_cast<std::uint32_t>(size));
    EXPECT_EQ(be32(png, 20), static_cast<std::uint32_t>(size));
    EXPECT_EQ(png[25], 6) << "colour type RGBA";
  }
  // A size outside the list gives an empty result, not a scaled icon.
  EXPECT_TRUE(app_icon_png(33).empty());
}

}  // namespace
}  // namespace brelm
