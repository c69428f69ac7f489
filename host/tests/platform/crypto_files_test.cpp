// Identifiers, hashes, Base64, atomic writes, reads that never follow a link, and the data-root join.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>

#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

namespace fs = std::filesystem;

TEST(crypto, uuid_v4_form_and_uniqueness) {
  // Lower-case hex only; the 4 is the version digit, and [89ab] are the digits whose top two bits
  // are 10, the variant.
  std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto id = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so a full 1000 means that no identifier came twice.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(crypto, sha256_of_bytes_and_of_a_file) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  test::TempDir dir;
  // 17 bytes past 3 MiB, so reading in power-of-two blocks ends on a short piece that must still
  // be hashed.
  std::string big(3 * 1024 * 1024 + 17, 'x');
  test::write_file(dir / "big.bin", big);
  EXPECT_EQ(*sha256_file_hex(dir / "big.bin"), sha256_hex(big));
  auto missing = sha256_file_hex(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(error_code(missing.error()), "LOCAL_FILE_ERROR");
}

TEST(crypto, base64_round_trip_and_refusals) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\x00\x10", "/wAQ"}};
  for (auto [plain, coded] : cases) {
    // The last case holds a zero byte, where strlen would stop after one character; its length of
    // 3 is given by hand.
    std::string p(plain, plain[0] == '\xff' ? 3 : std::strlen(plain));
    EXPECT_EQ(base64_encode(p), coded);
    EXPECT_EQ(base64_decode(coded), p);
  }
  // Zh== and Zm9= carry bits no byte uses: not the canonical form of "f" and "fo".
  for (const char* bad : {"Zg=", "Zm9v\n", "Z=g=", "Zm9v====", "Zm*v", "=Zm9", "Zh==", "Zm9="})
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
}

TEST(files, atomic_write_replaces_the_target_and_leaves_no_sibling) {
  test::TempDir dir;
  auto target = dir / "settings.json";
  ASSERT_TRUE(write_file_atomic(target, "one"));
  // The second write meets an existing target, which it must replace whole.
  ASSERT_TRUE(write_file_atomic(target, "two"));
  EXPECT_EQ(test::read_file(target), "two");
  // Exactly one entry in the folder: a temporary file left beside the target would make it more.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  // A missing parent folder is not created; the write reports an I/O error.
  auto failed = write_file_atomic(dir / "no-such-folder" / "x", "three");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), LibraryError::Kind::Io);
}

TEST(files, read_without_following_a_link_judges_the_opened_file) {
  test::TempDir dir;
  const fs::path real = dir.path() / "real.json";
  test::write_file(real, "0123456789");
  fs::create_symlink(real, dir.path() / "link.json");
  fs::create_directory(dir.path() / "folder");
  // A pipe with no writer: a plain blocking open for reading would hang the test here.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  test::write_file(dir.path() / "empty", "");
  using Kind = NoFollowRead::Kind;
  struct Case {
    const char* name;
    std::uint64_t max;
    Kind kind;
    std::string bytes;
  };
  // The limit is inclusive: ten bytes pass at 10 and are Oversize at 9, with no partial bytes
  // handed back. An empty file passes even at 0.
  const Case cases[] = {
      {"missing", 100, Kind::Missing, ""},
      {"link.json", 100, Kind::NotRegular, ""},  // a link to a good file is not followed
      {"folder", 100, Kind::NotRegular, ""},
      {"pipe", 100, Kind::NotRegular, ""},  // and the open does not wait for a writer
      {"real.json", 10, Kind::Read, "0123456789"},
      {"real.json", 9, Kind::Oversize, ""},
      {"empty", 0, Kind::Read, ""},
  };
  for (const Case& c : cases) {
    auto read = read_file_nofollow(dir.path() / c.name, c.max);
    // Missing, NotRegular and Oversize are outcomes inside a successful result, not errors, so
    // callers must look at the kind.
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(read->kind, c.kind) << c.name;
    EXPECT_EQ(read->bytes, c.bytes) << c.name;
  }
}

TEST(files, join_data_root_table) {
  const fs::path root = "/data/Brelm-Reader";
  // A null second value means refused. Backslashes count as separators, and "." parts and doubled
  // slashes vanish. ".." is refused as a whole component, even where the path would stay under the
  // root, while "a..b" is an ordinary name. Empty text and "." are refused too, as they name
  // nothing below the root.
  const std::pair<const char*, const char*> cases[] = {
      {"library/abc/source.epub", "/data/Brelm-Reader/library/abc/source.epub"},
      {"library\\abc\\cover.jpg", "/data/Brelm-Reader/library/abc/cover.jpg"},
      {"./library//x", "/data/Brelm-Reader/library/x"},
      {"library/.comic-page-cache/p1", "/data/Brelm-Reader/library/.comic-page-cache/p1"},
      {"library/a..b", "/data/Brelm-Reader/library/a..b"},
      {"", nullptr},
      {"/etc/passwd", nullptr},
      {"\\\\server\\share", nullptr},
      {"C:\\Windows", nullptr},
      {"c:relative", nullptr},
      {"library/../../etc", nullptr},
      {"..", nullptr},
      {"library\\..\\x", nullptr},
      {".", nullptr},
  };
  for (auto [rel, want] : cases) {
    auto got = join_data_root(root, rel);
    auto text = join_data_root_text(root.native(), rel);
    // A root that already ends in a slash must give the same text, without a doubled slash.
    auto slashed = join_data_root_text(root.native() + "/", rel);
    if (want) {
      ASSERT_TRUE(got && text && slashed) << rel;
      EXPECT_EQ(*got, want) << rel;
      EXPECT_EQ(*text, want) << rel;
      EXPECT_EQ(*slashed, want) << rel;
    } else {
      // With "or" between them, a single variant that accepts the path fails the row.
      EXPECT_FALSE(got || text || slashed) << rel;
    }
  }
  // The length is explicit because a C string would end at the zero byte, leaving just "a", an
  // acceptable name.
  EXPECT_FALSE(join_data_root(root, std::string_view("a\0b", 3)));
}

TEST(files, strictly_inside_resolves_symlinks) {
  test::TempDir dir;
  fs::create_directories(dir / "library" / "book");
  fs::create_directories(dir / "outside");
  // By its name the link lies in the library, but it resolves to a folder outside; comparing path
  // prefixes alone would accept it.
  fs::create_directory_symlink(dir / "outside", dir / "library" / "link");
  EXPECT_TRUE(is_strictly_inside(dir / "library" / "book", dir / "library"));
  // Strict: a folder is not inside itself.
  EXPECT_FALSE(is_strictly_inside(dir / "library", dir / "library"));
  EXPECT_FALSE(is_strictly_inside(dir / "library" / "link", dir / "library"));
  // A path that does not exist is answered with false, although its name would place it inside.
  EXPECT_FALSE(is_strictly_inside(dir / "library" / "missing", dir / "library"));
}

}  // namespace
}  // namespace brelm
