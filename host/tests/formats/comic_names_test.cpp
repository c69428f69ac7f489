// Page extensions and the natural order of names.
#include <gtest/gtest.h>

#include <algorithm>

#include "formats/comic_names.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

// Checks the naming rules that decide which files count as pages or archives, how they are
// ordered, and which RAR parts belong together. Extensions are matched without regard to case and
// JPEG is reported as jpg; a bare '.jpg' has no extension. The name functions work on strings
// alone, while rar_volume_set needs real files to find the other parts.
TEST(comic_scan_names, image_and_archive_extensions) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.jpg", "jpg"}, {"a.JPEG", "jpg"}, {"x/y.Png", "png"}, {"a.webp", "webp"}, {"a.GIF", "gif"},
      {"a.bmp", "bmp"}, {"a.avif", "avif"}, {"a.tiff", nullptr}, {".jpg", nullptr}, {"jpg", nullptr},
      {"a.jpg.txt", nullptr}, {"..", nullptr}, {"a.\xff\xfe", nullptr}};
  for (auto [name, ext] : cases) {
    auto got = comic_image_extension(name);
    if (ext) {
      ASSERT_TRUE(got) << name;
      EXPECT_EQ(*got, ext) << name;
    } else {
      EXPECT_FALSE(got) << name;
    }
  }
  EXPECT_TRUE(is_comic_archive_extension("Vol.01.CBZ"));
  EXPECT_TRUE(is_comic_archive_extension("a.rar"));
  EXPECT_FALSE(is_comic_archive_extension("a.7z"));
}

TEST(comic_scan_names, natural_order_table) {
  const std::tuple<const char*, const char*, int> cases[] = {
      {"page2", "page10", -1}, {"01", "1", -1},   {"001", "01", -1},    {"010", "01", 1},
      {"a 1", "a1", 0},        {"B", "a", -1},    {"Page1", "page1", -1}, {"", "a", -1},
      {"a", "", 1},            {"x 2 y", "x2y", 0}, {"9", "10", -1},     {"第2话", "第10话", -1},
      {"a\u3000b", "ab", 0},   {"2a", "2b", -1},  {"12", "012", 1},
  };
  // Digit runs compare by value, and for equal values the one with more leading zeros comes first:
  // 001, 01, 1. White space is skipped, including the wide U+3000, and capitals sort before small
  // letters. Checking both directions against the exact number also requires the result to be -1,
  // 0 or 1.
  for (auto [a, b, want] : cases) {
    EXPECT_EQ(compare_natural(a, b), want) << a << " vs " << b;
    EXPECT_EQ(compare_natural(b, a), -want) << b << " vs " << a;
  }
}

TEST(comic_scan_names, rar_volume_sets_from_their_first_part) {
  test::TempDir dir;
  for (const char* f : {"a.part01.rar", "a.part02.rar", "a.part03.rar", "a.part05.rar", "b.rar", "b.r00", "b.R01",
                        "c.cbr", "d.Part1.CBR", "d.Part2.CBR"})
    test::write_file(dir / f, "x");
  auto names = [](const std::vector<std::filesystem::path>& v) {
    std::string out;
    for (const auto& p : v) out += p.filename().string() + " ";
    return out;
  };
  // The set ends at the first gap: part04 is missing, so part05 is not taken.
  EXPECT_EQ(names(rar_volume_set(dir / "a.part01.rar")), "a.part01.rar a.part02.rar a.part03.rar ");
  EXPECT_EQ(names(rar_volume_set(dir / "b.rar")), "b.rar b.r00 b.R01 ");
  EXPECT_EQ(names(rar_volume_set(dir / "c.cbr")), "c.cbr ");
  EXPECT_EQ(names(rar_volume_set(dir / "d.Part1.CBR")), "d.Part1.CBR d.Part2.CBR ");
  EXPECT_FALSE(is_later_rar_volume("a.part01.rar"));
  EXPECT_TRUE(is_later_rar_volume("a.part02.rar"));
  EXPECT_TRUE(is_later_rar_volume("d.Part2.CBR"));
  // 'part' counts only after a dot, so this is an ordinary name.
  EXPECT_FALSE(is_later_rar_volume("apart2.rar"));
  EXPECT_FALSE(is_later_rar_volume("a.part2.zip"));
}

TEST(comic_scan_names, natural_sort_is_deterministic_on_ties) {
  std::vector<std::string> one = {"page10.jpg", "a1.jpg", "page2.jpg", "a 1.jpg", "01.jpg", "1.jpg"};
  // 'a 1.jpg' and 'a1.jpg' compare as 0, and a stable sort would keep such a pair in input order.
  // Starting from the reversed list shows that natural_less breaks the tie itself.
  std::vector<std::string> two(one.rbegin(), one.rend());
  std::stable_sort(one.begin(), one.end(), natural_less);
  std::stable_sort(two.begin(), two.end(), natural_less);
  EXPECT_EQ(one, two);
  EXPECT_EQ(one, (std::vector<std::string>{"01.jpg", "1.jpg", "a 1.jpg", "a1.jpg", "page2.jpg", "page10.jpg"}));
}

}  // namespace
}  // namespace brelm
