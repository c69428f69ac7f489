// The avatar cache: one content-addressed file per account, kept on failed downloads, dropped for content that is
// no image, and cleaned of older files after each successful run.
#include <gtest/gtest.h>

#include "account/avatar_cache.hpp"
#include "account_images.hpp"
#include "account_test_support.hpp"
#include "platform/crypto.hpp"

namespace brelm::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct AvatarFixture : AccountFixture {
  explicit AvatarFixture(const std::string& name) : AccountFixture(name) {
    client = *build_reader_api_client(scene.base_url());
  }
  std::optional<std::string> cache(const std::optional<std::string>& avatar, const std::string& account = "42") {
    return cache_account_avatar(state, client, account, avatar);
  }
  void serve(const std::string& route, const std::string& bytes, const std::string& type = "image/png") {
    auto file = dir / (route + ".bin");
    write_file(file, bytes);
    scene.answer_file(route, file, type);
  }
  fs::path folder(const std::string& account = "42") { return account_avatar_folder(state.data_root, account); }
  ReaderApiClient client;
};

TEST(account_avatar, same_image_is_kept_once_and_a_new_one_replaces_it) {
  AvatarFixture f("avatar-swap");
  const std::string first = small_png(10);
  f.serve("a.png", first);
  auto path = f.cache("a.png");
  ASSERT_TRUE(path);
  EXPECT_EQ(fs::path(*path), f.folder() / (sha256_hex(first) + ".png"));
  const auto written = fs::last_write_time(*path);
  EXPECT_EQ(f.cache("a.png"), path);
  EXPECT_EQ(fs::last_write_time(*path), written);

  // Leftovers of the account go with the next new image; sub-folders and other accounts stay.
  write_file(f.folder() / ".x-1.part", "partial");
  fs::create_directories(f.folder() / "keep");
  write_file(f.folder("7") / "other.png", "x");
  const std::string second = small_png(200);
  f.serve("b.png", second, "image/jpeg");  // the content decides, not the type
  auto next = f.cache("b.png");
  ASSERT_TRUE(next);
  EXPECT_EQ(files_in(f.folder()), (std::vector<std::string>{sha256_hex(second) + ".png", "keep"}));
  EXPECT_EQ(files_in(f.folder("7")), std::vector<std::string>{"other.png"});
}

TEST(account_avatar, outcomes_of_failed_runs) {
  AvatarFixture f("avatar-fail");
  EXPECT_FALSE(f.cache("   "));
  EXPECT_FALSE(fs::exists(f.folder()));
  // Nothing cached yet: a fall back finds nothing.
  EXPECT_FALSE(f.cache("missing.png"));

  f.serve("good.png", small_png(1));
  const auto good = f.cache("good.png");
  ASSERT_TRUE(good);

  std::string truncated = small_png(3);
  truncated.resize(truncated.size() / 2);
  f.serve("gif", "GIF89a....");
  f.serve("html", "<html>error</html>", "text/html");
  f.serve("truncated.png", truncated);
  struct Case {
    std::string avatar;
    bool keeps;  // falls back to the cached file; otherwise none
  };
  const std::vector<Case> cases = {
      {"missing.png", true},                              // 404
      {"gif", true},                                      // an image of another format
      {"http://127.0.0.1/x.png", true},                   // not https: never fetched
      {"https://example.invalid/api/a.png", true},        // another origin
      {"html", false},                                    // no image at all
      {"truncated.png", false},                           // does not decode
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.avatar);
    auto r = f.cache(c.avatar);
    if (c.keeps) {
      EXPECT_EQ(r, good);
    } else {
      EXPECT_FALSE(r);
    }
    EXPECT_TRUE(fs::exists(*good));  // no failed run removes the cached file
  }
}

TEST(account_avatar, leftover_temporary_files_are_never_the_avatar) {
  AvatarFixture f("avatar-leftover");
  fs::create_directories(f.folder());
  write_file(f.folder() / ".abc-1.part", "\x89PNG partial");
  EXPECT_FALSE(find_cached_avatar(f.state.data_root, "42"));
  EXPECT_FALSE(f.cache("missing.png"));
  // Only decimal account ids name a folder.
  EXPECT_FALSE(find_cached_avatar(f.state.data_root, "../42"));
  f.serve("ok.png", small_png(9));
  EXPECT_FALSE(f.cache("ok.png", "../x"));
  EXPECT_FALSE(fs::exists(f.state.data_root / "x"));
}

TEST(account_avatar, body_size_limit) {
  AvatarFixture f("avatar-size");
  std::string exact = small_png(5);
  exact.resize(AVATAR_MAX_BYTES, '\0');  // trailing bytes after the PNG's end are ignored by the decoder
  f.serve("exact.png", exact);
  f.serve("over.png", exact + "x");
  f.serve("first.png", small_png(6));
  const auto first = f.cache("first.png");
  ASSERT_TRUE(first);
  EXPECT_EQ(f.cache("over.png"), first);
  auto r = f.cache("exact.png");
  ASSERT_TRUE(r);
  EXPECT_NE(r, first);
}

}  // namespace
}  // namespace brelm::test
