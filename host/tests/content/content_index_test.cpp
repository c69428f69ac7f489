// The content index file beside a managed book file: written on the first load, reused while its stamp matches
// (also after a restart), rebuilt whenever it is stale or damaged, never kept outside the library folder.
#include <gtest/gtest.h>

#include "content/content_cache_files.hpp"
#include "content/content_index.hpp"
#include "content/managed_file.hpp"
#include "content_fixture.hpp"

namespace brelm {
namespace {
namespace fs = std::filesystem;

// These tests load a book straight through load_text_content and check what happens to the index
// file beside it. index_text forges an index whose single chapter does not occur in the book,
// while NOVEL has two headings, so the chapters that come back tell whether the index was used or
// the text was searched again: one means used, two means rebuilt. Stamps are read from the real
// file, so a forged index matches unless a case alters it.
const std::string NOVEL = "第一章 开始\n正文内容。\n第二章 继续\n更多内容。\n";

// An index counts as current when both values equal those of the book file.
struct Stamp {
  std::uint64_t seconds = 0;
  std::uint64_t size = 0;
};

Stamp stamp_of(const fs::path& path) { return {modified_seconds(fs::last_write_time(path)), fs::file_size(path)}; }

// Takes a new stamp on every call, so a change to the file between two loads is seen, and passes a
// load error through unchanged.
LibraryResult<SharedContent> load(const AppState& state, const std::string& id, const std::string& kind,
                                  const std::string& format, const fs::path& path) {
  auto s = stamp_of(path);
  auto built = load_text_content(state, id, kind, format, path, s.seconds, s.size);
  if (!built) return built.error();
  return SharedContent(std::move(built->content));
}

fs::path index_of(const fs::path& book) { return book.parent_path() / std::string(CONTENT_INDEX_FILE_NAME); }

// `chapters` is inserted as raw JSON. The version is a wide integer so that a test can also write
// values no real index would carry.
std::string index_text(std::uint64_t version, Stamp s, const std::string& chapters) {
  return "{\"version\":" + std::to_string(version) + ",\"modifiedSeconds\":" + std::to_string(s.seconds) +
         ",\"sizeBytes\":" + std::to_string(s.size) + ",\"textChapters\":" + chapters +
         ",\"comicPages\":[],\"comicVolumes\":[]}";
}

const std::string FAKE_CHAPTERS =
    R"([{"title":"From the index","progression":0.5,"startOffset":3,"level":1,"confidence":"strict"}])";

TEST(content_index, an_epub_gets_an_index_that_a_restart_reuses) {
  test::ContentLibrary lib;
  auto book = lib.add_book("e1", "EPUB", "epub bytes");
  // A fixed time makes the whole index text predictable, so it can be compared literally below;
  // "epub bytes" gives the size of 10.
  test::set_mtime(book, 1'700'000'000);
  auto first = load(lib.state(), "e1", "ebook", "EPUB", book);
  ASSERT_TRUE(first) << library_error_message(first.error());
  EXPECT_FALSE((*first)->text_content);
  EXPECT_TRUE((*first)->text_chapters.empty() && (*first)->comic_pages.empty() && (*first)->comic_volumes.empty());
  EXPECT_EQ(test::read_file(index_of(book)),
            R"({"version":1,"modifiedSeconds":1700000000,"sizeBytes":10,"textChapters":[],"comicPages":[],)"
            R"("comicVolumes":[]})");

  // Backdating the index makes a rewrite visible, since writing the file again would move its time
  // to now.
  test::set_mtime(index_of(book), 1000);
  auto restarted = lib.restarted();
  ASSERT_TRUE(load(restarted, "e1", "ebook", "EPUB", book));
  EXPECT_EQ(stamp_of(index_of(book)).seconds, 1000u);  // read, not written again
}

TEST(content_index, a_usable_index_spares_chapter_detection_but_not_decoding) {
  test::ContentLibrary lib;
  auto book = lib.add_book("t1", "TXT", NOVEL);
  // Written after the book, since the stamp inside has to be the finished file's.
  test::write_file(index_of(book), index_text(1, stamp_of(book), FAKE_CHAPTERS));
  auto content = load(lib.state(), "t1", "ebook", "TXT", book);
  ASSERT_TRUE(content);
  ASSERT_EQ((*content)->text_chapters.size(), 1u);
  EXPECT_EQ((*content)->text_chapters[0].title, "From the index");
  // The index holds no text, so this can only come from decoding the book.
  EXPECT_EQ((*content)->text_content, NOVEL);

  // Bytes that no longer decode fail even though the index still matches their stamp.
  auto broken = lib.add_book("t2", "TXT", "\xEF\xBB\xBF\xC3\x28");
  test::write_file(index_of(broken), index_text(1, stamp_of(broken), FAKE_CHAPTERS));
  EXPECT_FALSE(load(lib.state(), "t2", "ebook", "TXT", broken));
}

TEST(content_index, stale_or_damaged_indexes_are_rebuilt_silently) {
  test::ContentLibrary lib;
  auto book = lib.add_book("t1", "TXT", NOVEL);
  const Stamp s = stamp_of(book);
  const std::string good = index_text(1, s, FAKE_CHAPTERS);
  // Each case departs from a usable index in one respect. "member twice" swaps the closing brace
  // for a second version of the same value, so the repetition alone must be refused. In "negative
  // count", 12 is the length of `"sizeBytes":`, which puts the minus sign directly before the
  // number; the offset found in `good` fits because both texts are identical.
  const std::pair<const char*, std::string> cases[] = {
      {"version 2", index_text(2, s, FAKE_CHAPTERS)},
      {"other second", index_text(1, {s.seconds + 1, s.size}, FAKE_CHAPTERS)},
      {"other size", index_text(1, {s.seconds, s.size + 1}, FAKE_CHAPTERS)},
      {"cut off", good.substr(0, good.size() / 2)},
      {"member missing", "{\"version\":1,\"modifiedSeconds\":" + std::to_string(s.seconds) + ",\"sizeBytes\":" +
                             std::to_string(s.size) + ",\"textChapters\":[],\"comicPages\":[]}"},
      {"member twice", good.substr(0, good.size() - 1) + ",\"version\":1}"},
      {"trailing text", good + "x"},
      {"negative count", index_text(1, s, FAKE_CHAPTERS).replace(good.find("\"sizeBytes\":") + 12, 0, "-")},
      {"version too large", index_text(256, s, FAKE_CHAPTERS)},
  };
  for (const auto& [name, text] : cases) {
    // Overwrites the index that the previous case caused to be rebuilt; the book and its stamp
    // stay as they were.
    test::write_file(index_of(book), text);
    auto content = load(lib.state(), "t1", "ebook", "TXT", book);
    ASSERT_TRUE(content) << name;
    // Had the damaged index been accepted, there would be one chapter here.
    ASSERT_EQ((*content)->text_chapters.size(), 2u) << name;
    EXPECT_EQ((*content)->text_chapters[0].title, "第一章 开始") << name;
    // Reads the file back under the book's real stamp, which succeeds only if the load replaced
    // the bad index with a usable one.
    auto rewritten = read_usable_content_index(index_of(book), s.seconds, s.size);
    ASSERT_TRUE(rewritten) << name;
    EXPECT_EQ(rewritten->text_chapters, (*content)->text_chapters) << name;
  }
}

TEST(content_index, books_outside_the_library_folder_get_no_index) {
  test::ContentLibrary lib;
  const auto book = lib.state().data_root / "elsewhere" / "source.txt";
  test::write_file(book, NOVEL);
  // No path is offered for such a book, yet the load below still finds its chapters; only the
  // saving is left out.
  EXPECT_FALSE(content_index_path(lib.state(), book));
  auto content = load(lib.state(), "x", "ebook", "TXT", book);
  ASSERT_TRUE(content);
  EXPECT_EQ((*content)->text_chapters.size(), 2u);
  EXPECT_FALSE(fs::exists(index_of(book)));
}

TEST(content_index, a_comic_manifest_failure_keeps_the_old_index) {
  test::ContentLibrary lib;
  auto manifest = lib.add_comic("c1", {{{"a.png", "aaa"}, {"b.png", "bbb"}}});
  auto content = load(lib.state(), "c1", "comic", "DIR", manifest);
  ASSERT_TRUE(content);
  EXPECT_EQ((*content)->comic_pages.size(), 2u);
  // The path is made of the publication id, the volume and the page within it, both counted from
  // 0, so b.png is 0:1.
  EXPECT_EQ((*content)->comic_pages[1].path, "comic:c1:0:1");
  const std::string before = test::read_file(index_of(manifest));
  // The much shorter manifest changes the size in the stamp, so the index no longer matches and
  // the manifest has to be parsed, which fails. The index must keep its exact bytes and not be
  // replaced by an empty one.
  test::write_file(manifest, "{\"manifestVersion\":1}");
  EXPECT_FALSE(load(lib.state(), "c1", "comic", "DIR", manifest));
  EXPECT_EQ(test::read_file(index_of(manifest)), before);
}

TEST(content_index, a_txt_book_above_the_ceiling_is_refused_with_its_own_message) {
  test::ContentLibrary lib;
  auto book = lib.add_book("huge", "TXT", "");
  // One byte over the ceiling tests the boundary itself, and the sparse file reaches that size
  // without filling the disk.
  test::write_sparse(book, TXT_READ_MAX_BYTES + 1);
  auto content = load(lib.state(), "huge", "ebook", "TXT", book);
  ASSERT_FALSE(content);
  EXPECT_EQ(content.error(), LibraryError::archive_limit(TXT_TOO_LARGE));
}

}  // namespace
}  // namespace brelm
