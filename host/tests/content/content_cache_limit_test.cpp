// The content cache as a whole: which files count, the limit (oldest first, ties in list order, the memory side
// getting what is left), clearing, measuring, changing the limit, and files that cannot be deleted.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "content/comic_page_cache.hpp"
#include "content/content_cache.hpp"
#include "content/content_cache_files.hpp"
#include "content_fixture.hpp"
#include "db/app_settings.hpp"
#include "db/library_database.hpp"

namespace brelm {
namespace {
namespace fs = std::filesystem;
// These tests run the content cache's measuring, purging, enforcing and limit changing on a
// library in a temporary data root, with real files whose sizes and times are set by hand.
// page_file fills the disk side, while remember and remembered reach the memory side through its
// lock. Both sides share one limit in bytes: disk files count against it first, and memory may
// keep only the remainder. A test sets that limit directly, which enforces nothing by itself, or
// through set_content_cache_max_mb, which enforces at once.
constexpr std::uint64_t MIB = 1 << 20;

// Only the text is filled, so the entry measures exactly `bytes` and the tests can add up sizes by
// hand.
SharedContent text_of(std::uint64_t bytes) {
  auto content = std::make_shared<LoadedContent>();
  content->text_content = std::string(bytes, 'a');
  return content;
}

// The budget of UINT64_MAX keeps storing from evicting anything, so an entry that is missing later
// was removed by the call under test. The lock ends with the function, before the test goes on to
// enforce or purge.
void remember(const AppState& state, const std::string& id, std::uint64_t bytes) {
  auto cache = state.content_cache->lock();
  store_cached_content(*cache, id, 1, 1, text_of(bytes), UINT64_MAX);
}

// Looks into the map directly instead of calling match_cached_content, which would refresh the
// entry's place in the recency order or drop it on a stamp mismatch.
bool remembered(const AppState& state, const std::string& id) { return state.content_cache->lock()->entries.count(id); }

// A file that even root cannot delete (the immutable attribute), released again at the end of the test.
class Undeletable {
 public:
  // A constructor has no return value, so the outcome is kept for ok(), and the test picks another
  // way to block deletion when it is false.
  explicit Undeletable(fs::path path) : path_(std::move(path)) { ok_ = set(true); }
  // The flag must come off again or the file could not be removed at all. The guard is declared
  // after the library in its test, so it is destroyed first.
  ~Undeletable() { set(false); }
  bool ok() const { return ok_; }

 private:
  bool set(bool on) {
    // Read-only is enough for the flag calls, and it is needed for the release: an immutable file
    // cannot be opened for writing.
    int fd = ::open(path_.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    // FS_IOC_SETFLAGS replaces the whole set, so the file's other flags are carried over. If
    // reading them failed, the `done &&` below skips the write, which would otherwise clear them.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }
  fs::path path_;
  bool ok_ = false;
};

// The time is set last because creating and resizing the file would move it to now. The files are
// sparse, so sizes of many MiB take almost no disk space.
fs::path page_file(const test::ContentLibrary& lib, const std::string& name, std::uint64_t size, std::int64_t time) {
  auto path = comic_page_cache_dir(lib.state()) / name;
  test::write_sparse(path, size);
  test::set_mtime(path, time);
  return path;
}

TEST(content_cache_limit, the_cache_files_are_the_per_book_files_and_the_page_cache) {
  test::ContentLibrary lib;
  auto book = lib.add_book("b1", "MOBI", "mobi");
  test::write_file(book.parent_path() / std::string(CONTENT_INDEX_FILE_NAME), "12345");
  test::write_file(book.parent_path() / std::string(PARSE_CACHE_FILE_NAME), "123");
  test::write_file(book.parent_path() / "cover.jpg", "not a cache file");
  // A book outside the library folder has no cache files.
  test::write_file(lib.state().data_root / "elsewhere" / "source.txt", "x");
  test::write_file(lib.state().data_root / "elsewhere" / std::string(CONTENT_INDEX_FILE_NAME), "x");
  lib.add_record("out", "ebook", "TXT", "elsewhere/source.txt");
  page_file(lib, "p.png", 7, 100);
  fs::create_directories(comic_page_cache_dir(lib.state()) / "folder");
  // The link leads to an existing book file; following it would show up as a fourth file and four
  // more bytes.
  fs::create_symlink(book, comic_page_cache_dir(lib.state()) / "link.png");

  auto files = collect_content_cache_paths(lib.state());
  ASSERT_TRUE(files) << library_error_message(files.error());
  EXPECT_EQ(files->size(), 3u);
  remember(lib.state(), "m", 40);
  auto info = measure_content_cache(lib.state());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->memory_bytes, 40u);
  // 5 bytes of index, 3 of parse cache and 7 of p.png make 15; the cover, the folder, the link and
  // the files under "elsewhere" add nothing.
  EXPECT_EQ(info->disk_bytes, 15u);
  EXPECT_EQ(info->total_bytes, 55u);
  EXPECT_EQ(info->file_count, 3u);
  EXPECT_EQ(info->max_mb, 128u);
}

TEST(content_cache_limit, the_oldest_files_go_first_and_memory_gets_the_rest) {
  test::ContentLibrary lib;
  lib.state().content_cache_limit_bytes->store(16 * MIB);
  // 20 MiB of files; "b" and "c" share a second and go in list order.
  page_file(lib, "a", 4 * MIB, 10);
  page_file(lib, "b", 4 * MIB, 30);
  page_file(lib, "c", 4 * MIB, 30);
  page_file(lib, "d", 4 * MIB, 20);
  page_file(lib, "e", 4 * MIB, 50);
  remember(lib.state(), "A", 1);
  // Removing "a" brings 20 MiB down to 16, and a total equal to the limit is accepted, so "d"
  // stays although it is next in age.
  ASSERT_TRUE(enforce_content_cache_limit(lib.state()));
  EXPECT_FALSE(fs::exists(comic_page_cache_dir(lib.state()) / "a"));
  EXPECT_TRUE(fs::exists(comic_page_cache_dir(lib.state()) / "d"));
  EXPECT_FALSE(remembered(lib.state(), "A"));  // the files fill the limit: no room left in memory

  lib.state().content_cache_limit_bytes->store(8 * MIB);
  // From 16 MiB, "d" (time 20) goes first and leaves 12, then "b" leaves 8 and deletion stops,
  // which spares "c" with the same time as "b".
  ASSERT_TRUE(enforce_content_cache_limit(lib.state()));
  const auto cache = comic_page_cache_dir(lib.state());
  EXPECT_FALSE(fs::exists(cache / "d"));
  EXPECT_FALSE(fs::exists(cache / "b"));
  EXPECT_TRUE(fs::exists(cache / "c"));
  EXPECT_TRUE(fs::exists(cache / "e"));

  // 8 MiB on disk under a 14 MiB limit leave 6 MiB: the older of two 4 MiB entries goes.
  lib.state().content_cache_limit_bytes->store(14 * MIB);
  remember(lib.state(), "A", 4 * MIB);
  remember(lib.state(), "B", 4 * MIB);
  ASSERT_TRUE(enforce_content_cache_limit(lib.state()));
  EXPECT_FALSE(remembered(lib.state(), "A"));
  EXPECT_TRUE(remembered(lib.state(), "B"));
}

TEST(content_cache_limit, clearing_empties_memory_and_deletes_every_cache_file) {
  test::ContentLibrary lib;
  auto book = lib.add_book("b1", "MOBI", "mobi");
  test::write_file(book.parent_path() / std::string(CONTENT_INDEX_FILE_NAME), "12345");
  page_file(lib, "p.png", 100, 5);
  remember(lib.state(), "A", 10);
  auto info = purge_content_cache(lib.state());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->total_bytes, 0u);
  EXPECT_EQ(info->file_count, 0u);
  // The book is the source the caches are derived from, so only the index beside it may go.
  EXPECT_TRUE(fs::exists(book));
  EXPECT_FALSE(fs::exists(book.parent_path() / std::string(CONTENT_INDEX_FILE_NAME)));
}

TEST(content_cache_limit, a_file_that_cannot_be_deleted_stops_clearing_and_enforcing) {
  test::ContentLibrary lib;
  lib.state().content_cache_limit_bytes->store(16 * MIB);
  // At 20 MiB and with the oldest time, this file is the first one enforcement has to delete to
  // get under 16 MiB.
  auto stuck = page_file(lib, "a", 20 * MIB, 10);
  page_file(lib, "b", 1, 20);
  Undeletable guard(stuck);
  if (!guard.ok()) {
    // Root ignores directory permissions, so nothing else could block the deletion. For other
    // users a directory without write permission does, since unlinking a file changes its
    // directory.
    if (::geteuid() == 0) GTEST_SKIP() << "the file system does not take the immutable attribute";
    fs::permissions(stuck.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  }
  remember(lib.state(), "A", 1);
  auto enforced = enforce_content_cache_limit(lib.state());
  ASSERT_FALSE(enforced);
  EXPECT_EQ(enforced.error().kind(), LibraryError::Kind::Io);
  EXPECT_TRUE(remembered(lib.state(), "A"));  // a failed enforcement leaves memory untrimmed

  auto purged = purge_content_cache(lib.state());
  ASSERT_FALSE(purged);
  EXPECT_EQ(purged.error().kind(), LibraryError::Kind::Io);
  EXPECT_FALSE(remembered(lib.state(), "A"));  // memory goes first
  if (!guard.ok()) fs::permissions(stuck.parent_path(), fs::perms::owner_all);
}

TEST(content_cache_limit, the_limit_is_changed_within_16_and_2048_mib) {
  test::ContentLibrary lib;
  // 15 and 2049 lie one step outside either end of the range.
  for (std::uint64_t bad : {15u, 2049u, 0u}) {
    auto r = set_content_cache_max_mb(lib.state(), bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), LibraryError::other(CACHE_LIMIT_OUT_OF_RANGE));
  }
  // A refused value leaves the starting limit in force.
  EXPECT_EQ(lib.state().content_cache_limit_bytes->load(), 128 * MIB);
  page_file(lib, "a", 10 * MIB, 10);
  page_file(lib, "b", 10 * MIB, 20);
  auto small = set_content_cache_max_mb(lib.state(), 16);
  ASSERT_TRUE(small) << library_error_message(small.error());
  EXPECT_EQ(small->max_mb, 16u);
  // 20 MiB exceed the new 16, so the older "a" is gone before the returned measure is taken.
  EXPECT_EQ(small->disk_bytes, 10 * MIB);  // enforced at once
  EXPECT_EQ(lib.state().content_cache_limit_bytes->load(), 16 * MIB);
  ASSERT_TRUE(set_content_cache_max_mb(lib.state(), 2048));
  // The limit is also stored in the database, in MiB, whereas the state holds it in bytes.
  auto db = open_connection(lib.state());
  ASSERT_TRUE(db);
  EXPECT_EQ(load_content_cache_limit(*db).value(), 2048u);
}

}  // namespace
}  // namespace brelm
