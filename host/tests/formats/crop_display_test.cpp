// Display pages from real page files in a page cache folder: the crop files, their reuse and invalidation, damaged
// pages, the size gates, and the checks in front of the crop.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fstream>
#include <random>
#include <set>
#include <variant>

#include "support/images_fixtures.hpp"
#include "formats/comic_display.hpp"
#include "platform/crypto.hpp"
#include "platform/images.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

namespace fs = std::filesystem;
using test::make_page;
using test::Rgb;

constexpr Rgb DISPLAY_WHITE{255, 255, 255};
constexpr Rgb DISPLAY_INK{30, 30, 30};

class crop_display : public ::testing::Test {
  test::TempDir dir_;  // first: `cache` is built from it

 protected:
  fs::path cache = dir_ / "library" / ".comic-page-cache";

  // A page as the page cache names it: its SHA-256 and its extension.
  fs::path put_page(const std::string& bytes, std::string_view ext) {
    fs::path page = cache / (sha256_hex(bytes) + "." + std::string(ext));
    test::write_file(page, bytes);
    return page;
  }
  static fs::path png_of(const fs::path& page) { return page.parent_path() / (page.stem().string() + "-crop-v1.png"); }
  static fs::path json_of(const fs::path& page) { return page.parent_path() / (page.stem().string() + "-crop-v1.json"); }
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(cache)) names.insert(e.path().filename().string());
    return names;
  }
  static ComicDisplayPage whole(const fs::path& page, std::uint32_t w, std::uint32_t h) {
    return {page.string(), w, h, 0.0, 1.0};
  }
  // The 1000 x 1500 page with a 100-pixel white margin on every side.
  static std::string bordered_jpeg() {
    return test::encode_jpeg(make_page(1000, 1500, DISPLAY_WHITE, DISPLAY_INK, 100, 100, 800, 1300));
  }
  static ComicDisplayPage bordered_record(const fs::path& page) {
    return {png_of(page).string(), 804, 1304, 98.0 / 1500.0, 1304.0 / 1500.0};
  }
};

TEST_F(crop_display, bordered_page_is_cut_and_later_answered_from_its_record) {
  fs::path page = put_page(bordered_jpeg(), "jpg");
  auto first = crop_cached_comic_page(page);
  ASSERT_TRUE(first) << debug_string(first.error());
  EXPECT_EQ(*first, bordered_record(page));

  auto png = decode_image(test::read_file(png_of(page)), ImageFormat::Png, {});
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 804u);
  EXPECT_EQ(png->height, 1304u);
  EXPECT_EQ(png->channels, 3u);  // an RGB page stays RGB
  std::string record = test::read_file(json_of(page));
  EXPECT_EQ(record, comic_display_page_json(*first));
  EXPECT_EQ(files(), (std::set<std::string>{page.filename().string(), png_of(page).filename().string(),
                                            json_of(page).filename().string()}));  // no temporary file left

  // Damage the page's pixel data behind its header: an answer that still comes back cropped came from the record.
  std::string bytes = test::read_file(page);
  test::write_file(page, bytes.substr(0, 700));
  EXPECT_EQ(crop_cached_comic_page(page).value(), bordered_record(page));

  // A record that says "no crop" is believed too, and its path is the page's own.
  test::write_file(json_of(page), R"({"path":"/elsewhere/x.png","width":1000,"height":1500,"topRatio":0,"heightRatio":1})");
  EXPECT_EQ(crop_cached_comic_page(page).value(), whole(page, 1000, 1500));
}

TEST_F(crop_display, page_with_nothing_to_cut_records_itself_and_writes_no_png) {
  fs::path page =
      put_page(test::encode_png_bytes(make_page(31, 2000, DISPLAY_WHITE, DISPLAY_INK, 5, 100, 20, 1800)), "png");
  EXPECT_EQ(crop_cached_comic_page(page).value(), whole(page, 31, 2000));
  EXPECT_FALSE(fs::exists(png_of(page)));
  auto record = parse_comic_display_page(test::read_file(json_of(page)));
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, whole(page, 31, 2000));
  EXPECT_EQ(crop_cached_comic_page(page).value(), whole(page, 31, 2000));
}

TEST_F(crop_display, invalid_records_are_ignored_and_rewritten) {
  fs::path page = put_page(bordered_jpeg(), "jpg");
  const std::string png = png_of(page).string();
  auto rec = [&](const std::string& w, const std::string& h, const std::string& top, const std::string& share) {
    return R"({"path":")" + png + R"(","width":)" + w + R"(,"height":)" + h + R"(,"topRatio":)" + top +
           R"(,"heightRatio":)" + share + "}";
  };
  const std::pair<const char*, std::string> records[] = {
      {"negative top", rec("804", "1304", "-0.1", "0.8")},
      {"zero height ratio", rec("804", "1304", "0.1", "0")},
      {"ratios past the page", rec("804", "1304", "0.5", "1.0")},
      {"wider than the page", rec("1001", "1304", "0.1", "0.8")},
      {"zero width", rec("0", "1304", "0.1", "0.8")},
      {"width as text", rec("\"804\"", "1304", "0.1", "0.8")},
      {"fractional height", rec("804", "1304.5", "0.1", "0.8")},
      {"missing key", R"({"path":"x","width":804,"height":1304,"topRatio":0.1})"},
      {"not JSON", "{\"path\":"},
  };
  for (const auto& [name, text] : records) {
    SCOPED_TRACE(name);
    test::write_file(json_of(page), text);
    EXPECT_EQ(crop_cached_comic_page(page).value(), bordered_record(page));
    EXPECT_EQ(parse_comic_display_page(test::read_file(json_of(page))), bordered_record(page));
  }
}

TEST_F(crop_display, a_missing_or_empty_crop_png_is_made_again) {
  fs::path page = put_page(bordered_jpeg(), "jpg");
  ASSERT_TRUE(crop_cached_comic_page(page));
  fs::remove(png_of(page));
  EXPECT_EQ(crop_cached_comic_page(page).value(), bordered_record(page));
  EXPECT_TRUE(fs::exists(png_of(page)));

  // What a crash right after the rename can leave: the name, without the bytes.
  test::write_file(png_of(page), "");
  EXPECT_EQ(crop_cached_comic_page(page).value(), bordered_record(page));
  EXPECT_EQ(probe_image_file_size(png_of(page), ImageFormat::Png).value(), (ImageSize{804, 1304}));
}

TEST_F(crop_display, a_page_that_changed_under_its_name_is_cropped_afresh) {
  fs::path page = put_page(bordered_jpeg(), "jpg");
  ASSERT_TRUE(crop_cached_comic_page(page));
  // The same name now holds a smaller page: the old record no longer fits it.
  test::write_file(page, test::encode_jpeg(make_page(500, 700, DISPLAY_WHITE, DISPLAY_INK, 50, 70, 400, 560)));
  ComicDisplayPage expected{png_of(page).string(), 404, 564, 68.0 / 700.0, 564.0 / 700.0};
  EXPECT_EQ(crop_cached_comic_page(page).value(), expected);
  EXPECT_EQ(probe_image_file_size(png_of(page), ImageFormat::Png).value(), (ImageSize{404, 564}));
}

TEST_F(crop_display, damaged_pixel_data_gives_the_whole_page_and_no_files) {
  Image bordered = make_page(200, 300, DISPLAY_WHITE, DISPLAY_INK, 20, 30, 160, 240);
  const ImageFormat formats[] = {ImageFormat::Jpeg, ImageFormat::Png, ImageFormat::Webp,
                                 ImageFormat::Gif,  ImageFormat::Bmp, ImageFormat::Avif};
  for (ImageFormat f : formats) {
    SCOPED_TRACE(std::string(image_format_extension(f)));
    std::string bytes = test::encode_as(bordered, f);
    // The whole page decodes and is cut; cut off half its data and it does not.
    fs::path good = put_page(bytes, image_format_extension(f));
    EXPECT_EQ(crop_cached_comic_page(good).value().width, 164u);
    std::string damaged = bytes.substr(0, bytes.size() * 2 / 3);
    fs::path page = put_page(damaged, image_format_extension(f));
    auto before = files();
    EXPECT_EQ(crop_cached_comic_page(page).value(), whole(page, 200, 300));
    EXPECT_EQ(files(), before);
  }
}

TEST_F(crop_display, unreadable_header_is_an_error) {
  fs::path garbage = put_page("this is not a picture", "png");
  auto r = crop_cached_comic_page(garbage);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), LibraryError::other(COMIC_IMAGE_INVALID));
  // The page's extension says PNG but the bytes are a JPEG: the header probe goes by the extension.
  fs::path misnamed = put_page(bordered_jpeg(), "png");
  EXPECT_EQ(crop_cached_comic_page(misnamed).error(), LibraryError::other(COMIC_IMAGE_INVALID));
  EXPECT_EQ(crop_cached_comic_page(cache / "absent.jpg").error(), LibraryError::other(COMIC_IMAGE_INVALID));
}

TEST_F(crop_display, pages_past_the_gates_are_shown_whole_without_files) {
  // 36,000,000 pixels: over the pixel gate, answered from the header alone.
  fs::path huge =
      put_page(test::encode_png_bytes(make_page(6000, 6000, DISPLAY_WHITE, DISPLAY_INK, 600, 600, 4800, 4800)), "png");
  EXPECT_EQ(crop_cached_comic_page(huge).value(), whole(huge, 6000, 6000));
  // 30,000,000 pixels pass the pixel gate, but a progressive JPEG of them needs 90 MB of pixels plus 90 MB of
  // coefficients: over the 128 MiB decoding limit.
  fs::path progressive = put_page(
      test::encode_jpeg(make_page(6000, 5000, DISPLAY_WHITE, DISPLAY_INK, 600, 500, 4800, 4000), 80, true), "jpg");
  EXPECT_EQ(crop_cached_comic_page(progressive).value(), whole(progressive, 6000, 5000));
  EXPECT_EQ(files(), (std::set<std::string>{huge.filename().string(), progressive.filename().string()}));
}

// The crop PNG holds exactly the source's decoded pixels inside the rectangle: grainy art (which makes the most
// literals and the fewest runs) on a margin, as JPEG, PNG and PNG with alpha, at sizes that make several bands.
TEST_F(crop_display, crop_png_holds_the_decoded_pixels_of_the_rectangle) {
  struct Case {
    ImageFormat format;
    std::uint32_t channels;
  };
  for (const Case& c : {Case{ImageFormat::Jpeg, 3}, Case{ImageFormat::Png, 3}, Case{ImageFormat::Png, 4}}) {
    Image art = make_page(700, 1100, DISPLAY_WHITE, DISPLAY_INK, 60, 90, 590, 960, c.channels);
    std::mt19937 rng(c.channels);
    for (std::uint32_t y = 90; y < 1050; ++y)
      for (std::uint32_t x = 60; x < 650; ++x)
        for (std::uint32_t k = 0; k < c.channels; ++k)
          art.pixels[(std::size_t{y} * 700 + x) * c.channels + k] =
              static_cast<std::uint8_t>(k == 3 ? 200 + rng() % 56 : (x + y * k) % 200 + rng() % 40);
    const std::string bytes = c.format == ImageFormat::Jpeg ? test::encode_jpeg(art) : test::encode_png_bytes(art);
    fs::path page = put_page(bytes, c.format == ImageFormat::Jpeg ? "jpg" : "png");
    auto record = crop_cached_comic_page(page);
    ASSERT_TRUE(record) << debug_string(record.error());

    auto source = decode_image(bytes, c.format, {});
    ASSERT_TRUE(source);
    const ContentRect rect = detect_page_borders(source->pixels, source->width, source->height, source->channels);
    ASSERT_EQ(record->width, rect.width);
    ASSERT_EQ(record->height, rect.height);
    ASSERT_LT(rect.width, 700u);
    Image expected = crop_image(*source, rect.left, rect.top, rect.width, rect.height);
    auto png = decode_image(test::read_file(png_of(page)), ImageFormat::Png, {});
    ASSERT_TRUE(png);
    EXPECT_EQ(png->channels, c.channels);
    EXPECT_TRUE(png->pixels == expected.pixels) << "format " << int(c.format) << ", " << c.channels << " channels";
  }
}

TEST_F(crop_display, alpha_is_kept_in_the_crop) {
  Image page = make_page(200, 300, DISPLAY_WHITE, DISPLAY_INK, 20, 30, 160, 240, 4);
  for (std::size_t i = 3; i < page.pixels.size(); i += 4) page.pixels[i] = 0;  // a transparent margin
  page.pixels[(std::size_t{100} * 200 + 100) * 4 + 3] = 128;
  fs::path file = put_page(test::encode_png_bytes(page), "png");
  auto record = crop_cached_comic_page(file);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->width, 164u);
  auto png = decode_image(test::read_file(png_of(file)), ImageFormat::Png, {});
  ASSERT_TRUE(png);
  EXPECT_EQ(png->channels, 4u);
  // (100, 100) of the page is (82, 72) of the crop, which starts at (18, 28).
  EXPECT_EQ(png->pixels[(std::size_t{72} * 164 + 82) * 4 + 3], 128);
  EXPECT_EQ(png->pixels[3], 0);
}

TEST_F(crop_display, the_handle_and_the_publication_are_checked_before_the_page) {
  fs::path page = put_page(bordered_jpeg(), "jpg");
  std::vector<std::string> asked;
  // `ready` is kept as a plain error-or-flag: a copied LibraryResult<bool> lvalue is direct-initialised through
  // its explicit operator bool and would always read true.
  auto lookup = [&](std::variant<bool, LibraryError> ready, LibraryResult<fs::path> resolved) {
    return ComicPageLookup{[&asked, ready](const std::string& id) -> LibraryResult<bool> {
                             asked.push_back(id);
                             if (const auto* e = std::get_if<LibraryError>(&ready)) return *e;
                             return std::get<bool>(ready);
                           },
                           [resolved](const std::string&) -> LibraryResult<fs::path> {
                             if (!resolved) return resolved.error();
                             return *resolved;
                           }};
  };
  EXPECT_EQ(crop_comic_page("comic", lookup(true, page)).error(), LibraryError::missing_file());
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(crop_comic_page("comic:p1:0:0", lookup(false, page)).error(), LibraryError::other(DOWNLOAD_INCOMPLETE));
  EXPECT_EQ(crop_comic_page("comic:p1:0:0", lookup(LibraryError::database("locked"), page)).error(),
            LibraryError::database("locked"));
  EXPECT_EQ(crop_comic_page("comic:p1:x:0", lookup(true, LibraryError::missing_file())).error(),
            LibraryError::missing_file());
  EXPECT_EQ(asked, (std::vector<std::string>{"p1", "p1", "p1"}));
  EXPECT_EQ(crop_comic_page("comic:p2:0:0", lookup(true, page)).value(), bordered_record(page));
}

TEST(crop_record, json_has_its_key_order_and_reads_back_exactly) {
  ComicDisplayPage page{"/data/library/.comic-page-cache/ab-crop-v1.png", 804, 1304, 98.0 / 1500.0, 1304.0 / 1500.0};
  std::string text = comic_display_page_json(page);
  std::vector<std::string> keys;
  boost::json::value parsed = boost::json::parse(text);
  for (const auto& kv : parsed.as_object()) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "width", "height", "topRatio", "heightRatio"}));
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
  EXPECT_EQ(parse_comic_display_page(text), page);  // the ratios come back bit for bit
}

}  // namespace
}  // namespace brelm
