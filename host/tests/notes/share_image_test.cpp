// The share picture's save: each check in its order, the size limits at their edges, and a replaced file.
#include <gtest/gtest.h>

#include "notes/share_image.hpp"
#include "platform/crypto.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {
namespace fs = std::filesystem;

// Checks save_share_image from outside: the wrapper save turns its result into one string, "ok" or
// the error's detail, so refusals and successes are compared alike. One test feeds in inputs that
// break one check after another and then expects an empty folder; the other writes over existing
// files. The eight signature bytes are enough for a picture to pass here, so the text after them
// is filler.
const std::string PNG = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a picture";
bool everything_granted(const fs::path&) { return true; }

std::string save(const std::string& path, const std::string& base64,
                 const std::function<bool(const fs::path&)>& granted = everything_granted) {
  auto saved = save_share_image(path, base64, granted);
  return saved ? "ok" : saved.error().detail();
}

TEST(share_image, each_check_refuses_in_its_order_and_writes_nothing) {
  test::TempDir dir;
  const std::string target = (dir.path() / "card.png").string();
  // The over-limit picture is all 'x' and so no PNG either; getting the size text shows that size
  // is checked before the signature.
  const std::pair<std::pair<std::string, std::string>, const char*> cases[] = {
      {{target, std::string(SHARE_IMAGE_MAX_BASE64 + 4, 'A')}, "分享图片数据过大"},
      {{target, "not base64!"}, "分享图片数据无效"},
      {{"card.png", base64_encode(PNG)}, "分享图片必须保存到绝对路径"},
      {{target + ".txt", base64_encode(PNG)}, "分享图片必须使用 .png 扩展名"},
      {{(dir.path() / "card").string(), base64_encode(PNG)}, "分享图片必须使用 .png 扩展名"},
      {{target, base64_encode(std::string(SHARE_IMAGE_MAX_BYTES + 1, 'x'))}, "分享图片不能超过 20 MiB"},
      {{target, base64_encode("\xFF\xD8\xFF\xE0 a JPEG")}, "分享图片不是有效的 PNG 文件"},
      {{target, base64_encode("\x89PNG")}, "分享图片不是有效的 PNG 文件"},
      {{(dir.path() / "missing" / "card.png").string(), base64_encode(PNG)}, "分享图片保存目录不存在"},
  };
  for (const auto& [args, text] : cases) EXPECT_EQ(save(args.first, args.second), text) << text;
  EXPECT_EQ(save(target, base64_encode(PNG), [](const fs::path&) { return false; }), SHARE_IMAGE_NOT_GRANTED);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(share_image, a_picture_of_the_largest_size_is_written_over_an_old_one) {
  test::TempDir dir;
  const fs::path target = dir.path() / "card.PNG";
  test::write_file(target, "old picture");
  std::string largest = PNG;
  // Padding keeps the signature in front and makes the length exactly the limit, one byte less
  // than the refused size above.
  largest.resize(SHARE_IMAGE_MAX_BYTES, 'p');
  EXPECT_EQ(save(target.string(), base64_encode(largest)), "ok");
  EXPECT_EQ(test::read_file(target), largest);
  // A shorter picture over a longer one would show leftover bytes if the file were not replaced
  // whole.
  EXPECT_EQ(save(target.string(), base64_encode(PNG)), "ok");
  EXPECT_EQ(test::read_file(target), PNG);
}

}  // namespace
}  // namespace brelm
