// Border detection of comic pages: which margins are cut, and which pages are left whole.
#include <gtest/gtest.h>

#include <random>

#include "support/images_fixtures.hpp"
#include "formats/comic_display.hpp"

namespace brelm {
namespace {

using test::make_page;
using test::Rgb;

constexpr Rgb WHITE{255, 255, 255};
constexpr Rgb BLACK{0, 0, 0};
constexpr Rgb INK{30, 30, 30};

ContentRect detect(const Image& image) {
  return detect_page_borders(image.pixels, image.width, image.height, image.channels);
}

// Adds noise of up to `amplitude` per channel to every pixel, the way scans and JPEG leave a "white" margin.
void add_noise(Image& image, int amplitude, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  for (auto& v : image.pixels) v = static_cast<std::uint8_t>(std::clamp(int(v) + d(rng), 0, 255));
}

struct BorderCase {
  const char* name;
  Image page;
  ContentRect expected;
};

TEST(crop_borders, detection_table) {
  std::vector<BorderCase> cases;
  cases.push_back({"white margin of 100 on every side", make_page(1000, 1500, WHITE, INK, 100, 100, 800, 1300),
                   {98, 98, 804, 1304}});
  cases.push_back({"black margin", make_page(1000, 1500, BLACK, {200, 200, 200}, 100, 100, 800, 1300),
                   {98, 98, 804, 1304}});
  {
    // Noise within the tolerance is still background: two margin pixels differ by at most 10, corners included.
    Image page = make_page(400, 600, {240, 240, 240}, INK, 40, 60, 320, 480);
    add_noise(page, 5, 7);
    cases.push_back({"noisy margin within tolerance", std::move(page), {38, 58, 324, 484}});
  }
  {
    // A speck of dust in the top margin is content: the cut stops in front of it.
    Image page = make_page(400, 600, WHITE, INK, 40, 60, 320, 480);
    test::set_pixel(page, 200, 30, {200, 200, 200});
    cases.push_back({"speck in the top margin", std::move(page), {38, 28, 324, 514}});
  }
  cases.push_back({"uniform page: nothing to crop", make_page(400, 600, WHITE, WHITE, 0, 0, 0, 0), {0, 0, 400, 600}});
  cases.push_back({"content touching every edge within the scan", make_page(400, 600, WHITE, INK, 1, 1, 398, 598),
                   {0, 0, 400, 600}});
  {
    // Full bleed: the art runs off the page, so the corners differ from one another.
    Image page = make_page(400, 600, {90, 120, 200}, INK, 0, 300, 400, 300);
    cases.push_back({"full bleed", std::move(page), {0, 0, 400, 600}});
  }
  {
    Image page = make_page(1000, 1500, WHITE, INK, 100, 100, 800, 1300);
    test::set_pixel(page, 999, 1499, {255, 0, 0});
    cases.push_back({"bottom-right corner differs", std::move(page), {0, 0, 1000, 1500}});
  }
  cases.push_back({"top margin wider than a fifth is kept", make_page(1000, 1500, WHITE, INK, 100, 400, 800, 1000),
                   {98, 0, 804, 1402}});
  cases.push_back({"31 pixels wide is never cut", make_page(31, 2000, WHITE, INK, 5, 100, 20, 1800), {0, 0, 31, 2000}});
  cases.push_back({"31 pixels high is never cut", make_page(2000, 31, WHITE, INK, 100, 5, 1800, 20), {0, 0, 2000, 31}});
  cases.push_back({"content from row 1", make_page(100, 100, WHITE, INK, 15, 1, 70, 89), {13, 0, 74, 92}});
  cases.push_back({"content from row 2", make_page(100, 100, WHITE, INK, 15, 2, 70, 88), {13, 0, 74, 92}});
  cases.push_back({"content from row 3", make_page(100, 100, WHITE, INK, 15, 3, 70, 87), {13, 1, 74, 91}});
  cases.push_back({"a difference of exactly 10 is background",
                   make_page(100, 100, {100, 100, 100}, {110, 90, 110}, 10, 10, 80, 80), {0, 0, 100, 100}});
  cases.push_back({"a difference of 11 is content", make_page(100, 100, {100, 100, 100}, {100, 111, 100}, 10, 10, 80, 80),
                   {8, 8, 84, 84}});
  cases.push_back({"RGBA pages compare colour only", make_page(1000, 1500, WHITE, INK, 100, 100, 800, 1300, 4),
                   {98, 98, 804, 1304}});

  for (const BorderCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detect(c.page), c.expected);
  }
}

TEST(crop_borders, left_and_right_look_at_every_row) {
  // The only content near the left edge sits in the top margin rows; columns are tested over the full height, so
  // the left cut stops in front of it although the top cut keeps those rows out.
  Image page = make_page(500, 500, WHITE, INK, 50, 50, 400, 400);
  test::set_pixel(page, 10, 5, INK);
  ContentRect r = detect(page);
  EXPECT_EQ(r.left, 8u);
  EXPECT_EQ(r.top, 3u);
  EXPECT_EQ(r.left + r.width, 500u - 48u);
}

}  // namespace
}  // namespace brelm
