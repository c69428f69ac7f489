// Avatar preparation (checks, orientation, reduction, JPEG output) and the upload of the cropped picture.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include "account/avatar_image.hpp"
#include "commands/command_helpers.hpp"
#include "account_test_support.hpp"

namespace brelm::test {
namespace {

namespace fs = std::filesystem;

// Each byte is its index times 7, cut to eight bits: index 37 gives 259, stored as 3. The picture
// is therefore uneven but identical on every run.
Image gradient(std::uint32_t w, std::uint32_t h, std::uint32_t channels = 3) {
  Image image;
  image.width = w;
  image.height = h;
  image.channels = channels;
  // The product is taken in size_t, because a product of 32-bit factors could wrap for a large
  // picture and leave the buffer too short.
  image.pixels.resize(std::size_t{w} * h * channels);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 7);
  return image;
}

// The encoder's result is dereferenced unchecked, so call this only with sizes the encoder
// accepts.
std::string jpeg_of(std::uint32_t w, std::uint32_t h) { return *encode_jpeg(gradient(w, h), 90); }

// A JPEG carrying an EXIF block whose orientation tag has this value.
std::string with_orientation(std::string jpeg, std::uint16_t value) {
  // A little-endian TIFF header whose last four bytes place the first directory at offset 8, right
  // behind it. The explicit length matters: without it the string would end at the first zero
  // byte.
  std::string tiff("II*\0\x08\0\0\0", 8);
  // The directory holds one entry: tag 0x0112 (orientation), type 3 (a 16-bit number), count 1,
  // all low byte first.
  tiff += std::string("\x01\x00\x12\x01\x03\x00\x01\x00\x00\x00", 10);
  // Only the low byte of the value is stored, which is enough for the EXIF orientations 1 to 8.
  tiff += static_cast<char>(value);
  tiff += std::string("\0\0\0\0\0\0", 5);
  std::string segment = std::string("Exif\0\0", 6) + tiff;
  // A JPEG segment length counts its own two bytes but not the marker. Here 6 bytes of Exif prefix
  // and 24 of TIFF give 30, so 32 is written, as 00 20.
  const std::size_t length = segment.size() + 2;
  std::string app1 = "\xFF\xE1";
  app1 += static_cast<char>(length >> 8);
  app1 += static_cast<char>(length & 0xFF);
  // The block goes right behind the two-byte start marker, and the rest of the JPEG follows
  // unchanged.
  return jpeg.substr(0, 2) + app1 + segment + jpeg.substr(2);
}

// Only a PNG signature and header: enough for the pixel check, which runs before any decoding.
std::string png_header_only(std::uint32_t w, std::uint32_t h) {
  // The chunk name opens the buffer because a PNG checksum covers the name and the data, but not
  // the length before them.
  std::string ihdr = "IHDR";
  for (std::uint32_t v : {w, h}) {
    // PNG numbers are stored high byte first: 8001 becomes 00 00 1F 41.
    for (int s = 24; s >= 0; s -= 8) ihdr += static_cast<char>((v >> s) & 0xFF);
  }
  // Eight bits per sample, colour type 2 (RGB), then default compression, filter and no
  // interlacing.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), static_cast<uInt>(ihdr.size()));
  // Eight signature bytes, then the chunk length 13: two four-byte sides and the five bytes above.
  // The name is not counted in it.
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0d", 12);
  png += ihdr;
  for (int s = 24; s >= 0; s -= 8) png += static_cast<char>((crc >> s) & 0xFF);
  return png;
}

// Measures the encoded bytes themselves, so a test sees the size of the picture handed out rather
// than a number reported beside it.
ImageSize size_of(const PreparedImage& p) {
  std::string_view bytes(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size());
  return *probe_image_size(bytes, ImageFormat::Jpeg);
}

TEST(account_avatar_prepare, refusals_by_name_and_file) {
  TempDir dir("avatar-prepare");
  write_file(dir / "photo.gif", "GIF89a");
  write_file(dir / "photo.bmp", "BM");
  write_file(dir / "photo", "x");
  // For std::filesystem a leading dot starts the name, not an extension, so this file has no
  // ending, just like "photo".
  write_file(dir / ".png", "x");
  // A valid picture under the wrong ending: it is refused because name and content disagree, not
  // because the bytes are damaged.
  write_file(dir / "png-named.jpg", *encode_png(gradient(4, 4), PngEffort::Fast));
  write_file(dir / "empty.png", "");
  fs::create_directories(dir / "folder.png");
  ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);  // opening it to read would wait for a writer
  // One byte over the limit. The content is no PNG either, so the expected size error shows that
  // the size is judged before the content.
  write_file(dir / "huge.png", std::string(AVATAR_SOURCE_MAX_BYTES + 1, 'x'));
  // 8001 by 8000 is 64,008,000 pixels. No image data follows the header, so the refusal has to
  // come from the declared sides.
  write_file(dir / "wide.png", png_header_only(8001, 8000));
  write_file(dir / "zero.png", png_header_only(0, 10));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"photo.gif", "AVATAR_FORMAT_INVALID"},      {"photo.bmp", "AVATAR_FORMAT_INVALID"},
      {"photo", "AVATAR_FORMAT_INVALID"},          {".png", "AVATAR_FORMAT_INVALID"},
      {"png-named.jpg", "AVATAR_FORMAT_INVALID"},  {"gone.png", "AVATAR_FILE_UNAVAILABLE"},
      {"empty.png", "AVATAR_FILE_EMPTY"},          {"folder.png", "AVATAR_FILE_NOT_REGULAR"},
      {"fifo.png", "AVATAR_FILE_NOT_REGULAR"},
      {"huge.png", "AVATAR_FILE_TOO_LARGE"},       {"wide.png", "AVATAR_DIMENSIONS_INVALID"},
      {"zero.png", "AVATAR_FORMAT_INVALID"},  // the decoder refuses a zero side when it opens
  };
  for (const auto& [name, error] : cases) {
    auto r = prepare_avatar_image(dir / name);
    // This must stop the test, since the next line reads an error that an accepted file would not
    // have.
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(library_error_message(r.error()), error) << name;
  }
}

TEST(account_avatar_prepare, upright_and_fitted_within_2048) {
  TempDir dir("avatar-fit");
  struct Case {
    // The names mix letter case and both JPEG endings, so the table also covers how the ending is
    // matched.
    std::string name;
    std::string bytes;
    ImageSize expected;
  };
  // The longer side comes down to 2048 and the other follows, rounded down: 1000 * 2048 / 4000 is
  // 512, and 2 * 2048 / 3000 is 1.37, giving 1. Orientation 6 swaps the sides, so 3000 by 2000
  // ends as 1365 by 2048. A picture that already fits is not enlarged, and the mirroring of
  // orientation 2 leaves the size alone.
  const std::vector<Case> cases = {
      {"wide.PNG", *encode_png(gradient(4000, 1000, 4), PngEffort::Fast), {2048, 512}},
      {"thin.Jpg", jpeg_of(3000, 2), {2048, 1}},
      {"small.jpeg", jpeg_of(100, 100), {100, 100}},
      {"turned.jpg", with_orientation(jpeg_of(3000, 2000), 6), {1365, 2048}},
      {"mirrored.jpg", with_orientation(jpeg_of(30, 20), 2), {30, 20}},
  };
  for (const auto& c : cases) {
    write_file(dir / c.name, c.bytes);
    auto r = prepare_avatar_image(dir / c.name);
    ASSERT_TRUE(r) << c.name << ": " << library_error_message(r.error());
    // This holds for the four-channel PNG as well: whatever the source format, the prepared
    // picture is a JPEG.
    EXPECT_EQ(r->mime_type, "image/jpeg");
    EXPECT_EQ(size_of(*r), c.expected) << c.name;
  }
}

TEST(account_avatar_prepare, orientation_moves_the_pixels) {
  Image image = gradient(3, 2);
  // Only the 3 by 2 shape of the gradient is kept. All 18 bytes become zero so that one bright
  // byte can be followed through the turn.
  image.pixels.assign(18, 0);
  image.pixels[0] = 255;  // top-left red
  const Image turned = apply_orientation(image, 6);  // a quarter turn clockwise: top-left goes to top-right
  ASSERT_EQ(turned.width, 2u);
  ASSERT_EQ(turned.height, 3u);
  // A byte's place is (row * width + column) * channels. Row 0, column 1 in the two-pixel-wide
  // result is byte 3.
  EXPECT_EQ(turned.pixels[(0 * 2 + 1) * 3], 255);
  // This turn starts from the upright image again, not from the turned one.
  const Image back = apply_orientation(image, 8);  // counter-clockwise: top-left goes to bottom-left
  // Row 2, column 0 of the two-pixel-wide result is byte 12.
  EXPECT_EQ(back.pixels[(2 * 2 + 0) * 3], 255);
  // Area averaging of a two-column image into one column.
  Image pair;
  pair.width = 2;
  pair.height = 1;
  pair.channels = 3;
  pair.pixels = {0, 0, 0, 200, 100, 50};
  // Each channel is averaged on its own: (0 + 200) / 2 is 100, (0 + 100) / 2 is 50 and (0 + 50) /
  // 2 is 25.
  Image one = reduce_to_fit(pair, 1);
  EXPECT_EQ(one.pixels, (std::vector<std::uint8_t>{100, 50, 25}));
}

TEST(account_avatar_upload, the_upload_check) {
  const std::string ok = jpeg_of(512, 512);
  const std::vector<std::uint8_t> good(ok.begin(), ok.end());
  // One row short of the accepted square: a picture that is not exactly 512 by 512 is refused
  // rather than scaled.
  const std::string short_jpeg = jpeg_of(512, 511);
  const std::string png = *encode_png(gradient(512, 512), PngEffort::Fast);
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string mime;
    const char* error;
  };
  // The type must be exactly "image/jpeg": another spelling, capitals or an added parameter is
  // refused even with good bytes.
  const std::vector<Case> cases = {
      {good, "image/jpg", "AVATAR_FORMAT_INVALID"},
      {good, "IMAGE/JPEG", "AVATAR_FORMAT_INVALID"},
      {good, "image/jpeg; q=1", "AVATAR_FORMAT_INVALID"},
      {{}, "image/jpeg", "AVATAR_FORMAT_INVALID"},
      {std::vector<std::uint8_t>(AVATAR_UPLOAD_MAX_BYTES + 1, 0xFF), "image/jpeg", "AVATAR_FORMAT_INVALID"},
      {{short_jpeg.begin(), short_jpeg.end()}, "image/jpeg", "AVATAR_DIMENSIONS_INVALID"},
      {{png.begin(), png.end()}, "image/jpeg", "AVATAR_FORMAT_INVALID"},
  };
  for (const auto& c : cases) {
    auto r = validate_avatar_upload(c.bytes, c.mime);
    ASSERT_FALSE(r) << c.mime;
    EXPECT_EQ(library_error_message(r.error()), c.error) << c.mime << " " << c.bytes.size();
  }
  // The same bytes as in the first three cases pass here, so those were refused for their type
  // alone.
  EXPECT_TRUE(validate_avatar_upload(good, "image/jpeg"));
}

// Builds the command's arguments by hand, with the picture as a JSON array of numbers from 0 to
// 255.
std::string bytes_args(const std::string& jpeg) {
  std::string out = R"({"mimeType":"image/jpeg","bytes":[)";
  for (std::size_t i = 0; i < jpeg.size(); ++i) {
    if (i) out += ',';
    // Plain char may be signed, in which case 0xFF would be written as -1 without this cast.
    out += std::to_string(static_cast<unsigned char>(jpeg[i]));
  }
  return out + "]}";
}

TEST(account_avatar_upload, upload_caches_the_new_avatar) {
  AccountFixture f("avatar-upload");
  f.sign_in_directly("42", "tok");
  const std::string jpeg = jpeg_of(512, 512);
  // The server will hand back the same bytes that are uploaded, so the cached file can be compared
  // with the original below.
  write_file(f.dir / "served.jpg", jpeg);
  // The upload answer names the avatar by a relative address. The host has to fetch it from there,
  // which the scripted file below makes possible.
  f.scene.answer("user/profile/avatar", 200,
                 ok_envelope(R"({"id":42,"userName":"ann","avatar":"files/av.jpg"})"));
  f.scene.answer_file("files/av.jpg", f.dir / "served.jpg", "image/jpeg");
  f.scene.answer("reader/me", 200,
                 ok_envelope(R"({"userId":42,"permissions":["reader_login"],"deviceId":"d","syncEnabled":false})"));
  const std::string answer = f.call("upload_reader_avatar", bytes_args(jpeg));
  // The harness gives a successful answer as JSON and a failure as "!" followed by the message, so
  // the first character tells them apart.
  ASSERT_EQ(answer.front(), '{') << answer;
  auto view = boost::json::parse(answer);
  const std::string avatar(view.at("avatarUrl").as_string());
  EXPECT_TRUE(avatar.ends_with(".jpg")) << avatar;
  // The returned avatarUrl is a path on disk, not a server address, so it can be read directly.
  EXPECT_EQ(read_file(avatar), jpeg);
  const std::string sent = f.scene.body_of("user/profile/avatar");
  EXPECT_NE(sent.find(R"(name="file"; filename="reader-avatar")"), std::string::npos);
  EXPECT_NE(sent.find("Content-Type: image/jpeg"), std::string::npos);
  // The local account view must name the same file, so the upload has to update the account cache
  // too.
  EXPECT_EQ(boost::json::parse(f.call("get_local_reader_account")).at("avatarUrl").as_string(), avatar);

  // A new script for the same route: the server's error key has to reach the page unchanged.
  f.scene.answer("user/profile/avatar", 400, refusal(1020, "MEDIA_UPLOAD_FAILED"));
  EXPECT_EQ(f.call("upload_reader_avatar", bytes_args(jpeg)), "!MEDIA_UPLOAD_FAILED");
}

TEST(account_avatar_upload, nobody_signed_in_sends_nothing) {
  AccountFixture f("avatar-upload-out");
  // The picture itself would pass the upload check, so the refusal comes from the missing sign-in.
  EXPECT_EQ(f.call("upload_reader_avatar", bytes_args(jpeg_of(512, 512))), "!READER_LOGIN_FORBIDDEN");
  EXPECT_TRUE(f.scene.log().empty());
}

// The page may name any path; only one the user handed over (or one inside the data root) is ever read.
TEST(account_avatar_prepare, reads_only_paths_the_user_granted) {
  AccountFixture f("avatar-grants");
  TempDir dir("avatar-grants-files");
  write_file(dir / "granted.jpg", jpeg_of(64, 64));
  write_file(dir / "secret.jpg", jpeg_of(64, 64));
  // missing.png is granted although it does not exist, so that a refused path and an absent file
  // can be told apart.
  set_path_grant_check([&](const fs::path& p) { return p == dir / "granted.jpg" || p == dir / "missing.png"; });
  // The check outlives this test unless it is cleared, and it refers to dir. This guard is
  // declared after dir and so is destroyed first, before the reference goes stale.
  struct GrantReset {
    ~GrantReset() { set_path_grant_check({}); }
  } reset;
  auto args = [](const fs::path& p) { return boost::json::serialize(boost::json::object{{"sourcePath", p.string()}}); };

  // The file exists, yet the answer says that it does not exist or cannot be accessed, so a page
  // learns nothing about paths it was not granted.
  EXPECT_EQ(f.call("prepare_reader_avatar", args(dir / "secret.jpg")), "!文件不存在或无法访问");
  EXPECT_EQ(f.call("prepare_reader_avatar", R"({"sourcePath":"relative/a.jpg"})"), "!文件不存在或无法访问");
  // A granted path gets past the gate and receives the preparation's own error.
  EXPECT_EQ(f.call("prepare_reader_avatar", args(dir / "missing.png")), "!AVATAR_FILE_UNAVAILABLE");
  EXPECT_EQ(f.call("prepare_reader_avatar", args(dir / "granted.jpg")).front(), '{');
}

// The command checks the path against the data root, so it must be handed the state: an image inside the data
// root is prepared through the dispatcher like any call from the page.
TEST(account_avatar_prepare, an_image_inside_the_data_root_is_prepared_through_the_dispatcher) {
  AccountFixture f("avatar-in-root");
  // No grant check is installed here; lying inside the data root has to be enough.
  const fs::path picture = f.state.data_root / "picked" / "face.jpg";
  write_file(picture, jpeg_of(300, 200));
  auto body = boost::json::serialize(boost::json::object{{"sourcePath", picture.string()}});
  // Repeated calls must succeed just like the first one.
  for (int i = 0; i < 4; ++i) {
    std::string answer = f.call("prepare_reader_avatar", body);
    ASSERT_EQ(answer.front(), '{') << answer;
    EXPECT_NE(answer.find("\"mimeType\":\"image/jpeg\""), std::string::npos);
  }
}

}  // namespace
}  // namespace brelm::test
