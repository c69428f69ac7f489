// Private images: the re-encoding every upload goes through (sizes, the declared-pixel gate before decoding, alpha
// dropped, refusals), the guarded note image path, and the upload of a local image against the loopback server
// (endpoint by exact blob type, the parts sent, the gate).
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <algorithm>
#include <fstream>

#include "app/dispatch_harness.hpp"
#include "cloud/private_image.hpp"
#include "commands/transfer_commands.hpp"
#include "cloud_fixture.hpp"
#include "platform/files.hpp"
#include "platform/images.hpp"
#include "reader_api/reader_api_server.hpp"

namespace brelm {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Fills every byte with 90, widening to size_t first so the product is not computed in 32 bits.
// With four channels the alpha bytes at 3, 7, 11 and so on become 0 while the colour stays 90,
// which lets a test tell dropped alpha from blended alpha.
Image solid(std::uint32_t w, std::uint32_t h, std::uint32_t channels) {
  Image image{w, h, channels, std::vector<std::uint8_t>(std::size_t{w} * h * channels, 90)};
  if (channels == 4) {
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 0;  // fully transparent
  }
  return image;
}

// A failed encoding is recorded as a test failure and yields an empty string, so callers never
// dereference a missing result.
std::string png_of(const Image& image) {
  auto png = encode_png(image, PngEffort::Fast);
  EXPECT_TRUE(png);
  return png ? *png : std::string();
}

// The bitwise CRC-32 that PNG chunks use. 0u - (crc & 1u) is all ones when the low bit is set and
// zero otherwise, so the polynomial is applied without a branch.
std::uint32_t crc32_of(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG whose header declares `w` x `h` pixels but whose pixel data is that of a tiny image.
std::string png_declaring(std::uint32_t w, std::uint32_t h) {
  std::string png = png_of(solid(1, 1, 3));
  auto put = [&](std::size_t at, std::uint32_t v) {
    // PNG stores integers with the highest byte first: 10001 is 0x2711 and is written as 00 00 27
    // 11.
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
  };
  // Eight signature bytes, four length bytes and the four letters IHDR put the width at 16 and the
  // height at 20. The checksum at 29 must be written last because it covers both; with a stale one
  // the header could be refused as corrupt before its size is looked at.
  put(16, w);
  put(20, h);
  put(29, crc32_of(std::string_view(png).substr(12, 17)));  // "IHDR" and its 13 bytes
  return png;
}

// Also checks that the JPEG has three channels. If decoding fails it returns an empty size, so the
// caller's comparison fails instead of the test crashing.
ImageSize jpeg_size(const std::string& jpeg) {
  auto decoded = decode_image(jpeg, ImageFormat::Jpeg, DecodeLimits{});
  EXPECT_TRUE(decoded);
  if (!decoded) return {};
  EXPECT_EQ(decoded->channels, 3u);
  return {decoded->width, decoded->height};
}

TEST(private_image, images_are_reencoded_within_2560_pixels_and_refusals_share_one_key) {
  struct Case {
    std::uint32_t w, h;
    ImageSize expected;
  };
  // An image within the limit keeps its size; otherwise the longer side becomes 2560 and the other
  // follows. 5200x2600 gives 2600 * 2560 / 5200 = 1280. For 2561x100 the short side comes to 99.96
  // and is expected as 100, and for 1x3000 it comes to 0.85 and is expected as 1, not 0.
  for (const Case& c : {Case{300, 200, {300, 200}}, Case{2561, 100, {2560, 100}}, Case{1, 3000, {1, 2560}},
                        Case{5200, 2600, {2560, 1280}}}) {
    auto jpeg = normalize_upload_image(png_of(solid(c.w, c.h, 3)));
    ASSERT_TRUE(jpeg) << c.w << "x" << c.h;
    // FF D8 is the marker every JPEG starts with, so the PNG input was really re-encoded.
    EXPECT_EQ(jpeg->substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(jpeg_size(*jpeg), c.expected) << c.w << "x" << c.h;
  }
  // Alpha is dropped, not blended: the colour stored under a transparent pixel is what the JPEG shows.
  auto transparent = normalize_upload_image(png_of(solid(8, 8, 4)));
  ASSERT_TRUE(transparent);
  auto decoded = decode_image(*transparent, ImageFormat::Jpeg, DecodeLimits{});
  ASSERT_TRUE(decoded);
  // JPEG is lossy, so the value may move a little; blending with a background at alpha 0 would
  // have replaced the 90 altogether.
  EXPECT_NEAR(decoded->pixels[0], 90, 3);

  const std::string png = png_of(solid(4, 4, 3));
  // Empty input, plain text, a PNG cut in half, a zero width, and 10001 x 10000 = 100,010,000
  // declared pixels, just over the 100,000,000 accepted below. All must give the same key, so a
  // caller handles one refusal.
  for (const std::string& bad :
       {std::string(), std::string("just some text, not an image"), png.substr(0, png.size() / 2),
        png_declaring(0, 10), png_declaring(10001, 10000)}) {
    auto refused = normalize_upload_image(bad);
    ASSERT_FALSE(refused) << bad.size();
    EXPECT_EQ(library_error_message(refused.error()), ANNOTATION_ATTACHMENT_INVALID);
  }
  // 10,000 x 10,000 declared passes the gate (it fails later only because the pixel data is a 1 x 1 image's).
  EXPECT_FALSE(normalize_upload_image(png_declaring(10000, 10000)));
}

class private_image_upload : public test::CloudTest {
 protected:
  void SetUp() override { server().control("reset"); }
  test::ReaderApiServer& server() { return test::reader_api_server(); }
  TransferServices services() { return TransferServices{server().base_url(), tokens(), nullptr}; }
  // The picture lies outside the data root, like a file the user picked, and is a PNG with alpha,
  // so a JPEG arriving at the server proves the conversion.
  fs::path picture() {
    const fs::path path = state().data_root.parent_path() / "picked" / "photo.png";
    fs::create_directories(path.parent_path());
    EXPECT_TRUE(write_file_atomic(path, png_of(solid(40, 30, 4))));
    return path;
  }
};

TEST_F(private_image_upload, the_exact_type_cover_goes_to_covers_and_only_a_jpeg_leaves) {
  auto cover = upload_reader_private_image(state(), services(), "COVER", std::string("c1"), picture());
  ASSERT_TRUE(cover) << library_error_message(cover.error());
  // The type is matched with its case: lower-case "cover" is not the cover type and arrives as
  // ANNOTATION_ATTACHMENT.
  auto other = upload_reader_private_image(state(), services(), "cover", std::nullopt, picture());
  ASSERT_TRUE(other);

  const json::value blobs = json::parse(server().control("blobs"));
  const auto& sent = blobs.at(std::to_string(cover->blob_id));
  EXPECT_EQ(sent.at("type").as_string(), "COVER");
  EXPECT_EQ(sent.at("parts").at(0).at("filename").as_string(), "private-image.jpg");
  EXPECT_EQ(sent.at("parts").at(0).at("contentType").as_string(), "image/jpeg");
  EXPECT_EQ(sent.at("texts").at("cloudPublicationId").as_string(), "c1");
  // The returned hash must describe the re-encoded bytes the server received, not the PNG on disk.
  EXPECT_EQ(sent.at("sha256").as_string(), cover->sha256);
  EXPECT_EQ(blobs.at(std::to_string(other->blob_id)).at("type").as_string(), "ANNOTATION_ATTACHMENT");
  // Without a cloud publication id the form carries no text field at all, rather than an empty
  // one.
  EXPECT_EQ(blobs.at(std::to_string(other->blob_id)).at("texts").as_object().size(), 0u);
}

TEST_F(private_image_upload, a_folder_a_signed_out_account_and_a_non_image_are_refused_before_sending) {
  auto folder = upload_reader_private_image(state(), services(), "COVER", std::nullopt, picture().parent_path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(error_code(folder.error()), "MISSING_FILE");

  const fs::path text_file = picture().parent_path() / "notes.txt";
  ASSERT_TRUE(write_file_atomic(text_file, "not a picture"));
  auto not_image = upload_reader_private_image(state(), services(), "COVER", std::nullopt, text_file);
  ASSERT_FALSE(not_image);
  EXPECT_EQ(error_code(not_image.error()), ANNOTATION_ATTACHMENT_INVALID);

  // Signing out comes last, so the two refusals above are reached with an active account and
  // cannot be mistaken for the login error.
  exec("UPDATE reader_account_cache SET is_active = 0");
  auto signed_out = upload_reader_private_image(state(), services(), "COVER", std::nullopt, picture());
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(error_code(signed_out.error()), "READER_LOGIN_FORBIDDEN");
  // The log is read once for all three attempts: none of them may have reached the server.
  EXPECT_EQ(json::parse(server().control("requests")).as_array().size(), 0u);
}

TEST_F(private_image_upload, note_images_resolve_only_inside_their_folder) {
  const fs::path images = state().data_root / "reader-notes" / "images";
  fs::create_directories(images);
  ASSERT_TRUE(write_file_atomic(images / "n1.png", "x"));
  const fs::path outside = state().data_root / "secret.png";
  ASSERT_TRUE(write_file_atomic(outside, "y"));
  // The link's own path lies inside the images folder; only following it shows that the target is
  // outside.
  fs::create_symlink(outside, images / "link.png");

  // Backslashes are accepted as separators, and the answer is the canonical path with links
  // resolved.
  auto good = resolve_note_image_path(state().data_root, "reader-notes\\images\\n1.png");
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, fs::canonical(images / "n1.png"));
  auto linked = resolve_note_image_path(state().data_root, "reader-notes/images/link.png");
  ASSERT_FALSE(linked);
  EXPECT_EQ(library_error_message(linked.error()), ANNOTATION_ATTACHMENT_INVALID);
  // A path that climbs out with ".." is refused with a different message from the link above, so
  // the two refusals can be told apart.
  auto escaping = resolve_note_image_path(state().data_root, "reader-notes/images/../../../etc/passwd");
  ASSERT_FALSE(escaping);
  EXPECT_EQ(library_error_message(escaping.error()), "传输临时路径无效");
  // A well-formed path to a missing file is reported as a file error, not as an invalid
  // attachment.
  auto gone = resolve_note_image_path(state().data_root, "reader-notes/images/gone.png");
  ASSERT_FALSE(gone);
  EXPECT_EQ(error_code(gone.error()), "LOCAL_FILE_ERROR");
}

TEST_F(private_image_upload, the_command_reads_only_a_path_the_user_handed_over) {
  std::vector<fs::path> granted;
  test::Harness h{[&] {
    CommandRegistry r;
    // The check captures the list by reference, so a path added later is accepted without
    // rebuilding the registry. The list is declared before the harness and so outlives it.
    add_transfer_commands(r, services(), [&granted](const fs::path& p) {
      return std::find(granted.begin(), granted.end(), p) != granted.end();
    });
    return r;
  }()};
  h.dispatcher.managed().manage_state(state());
  const fs::path picked = picture();
  const std::string args = R"({"blobType":"COVER","cloudPublicationId":null,"sourcePath":)" +
                           json::serialize(json::string(picked.string())) + "}";
  auto refused = h.call("upload_reader_private_image", args);
  // The call itself delivers an answer; the refusal is carried by the answer's ok flag and its
  // errorKey.
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(json::parse(refused->body).at("errorKey").as_string(), PRIVATE_IMAGE_PATH_NOT_GRANTED);
  EXPECT_EQ(json::parse(server().control("requests")).as_array().size(), 0u);

  granted.push_back(picked);
  auto sent = h.call("upload_reader_private_image", args);
  ASSERT_TRUE(sent);
  ASSERT_TRUE(sent->ok) << sent->body;
  const auto answer = json::parse(sent->body).as_object();
  std::vector<std::string> keys;
  for (const auto& [k, v] : answer) keys.emplace_back(k);
  // boost::json objects keep insertion order, so this fixes the order of the answer's keys as well
  // as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"blobId", "blobType", "sha256", "sizeBytes", "mimeType"}));
  EXPECT_EQ(answer.at("blobType").as_string(), "COVER");
  EXPECT_EQ(answer.at("mimeType").as_string(), "image/jpeg");
}

}  // namespace
}  // namespace brelm
