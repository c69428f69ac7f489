// Loading a publication for the reader window: TXT text and chapters, comic pages and volumes, empty lists for
// other books, the stored position, and the in-memory cache with its validity stamp and least-recently-used order.
#include <gtest/gtest.h>

#include <cstdlib>

#include "content/content_cache.hpp"
#include "content/content_service.hpp"
#include "content/managed_file.hpp"
#include "core/json/record_io.hpp"
#include "core/process_stop.hpp"
#include "content_fixture.hpp"
#include "db/library_database.hpp"
#include "formats/comic_display.hpp"
#include "support/archive_fixture.hpp"

namespace brelm {
namespace {
namespace fs = std::filesystem;

const std::string LOADING_NOVEL = "第一章 开始\n正文内容。\n第二章 继续\n更多内容。\n";

SharedContent loading_text_of(std::size_t bytes) {
  auto content = std::make_shared<LoadedContent>();
  content->text_content = std::string(bytes, 'a');
  return content;
}

TEST(content_loading, txt_comic_and_epub_publications) {
  test::ContentLibrary lib;
  lib.add_book("t1", "TXT", LOADING_NOVEL);
  lib.add_comic("c1", {{{"a.png", "aaa"}}, {{"b.png", "bbb"}, {"c.png", "ccc"}}});
  lib.add_book("e1", "EPUB", "epub");
  {
    auto db = open_connection(lib.state());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute("INSERT INTO reading_progress (publication_id, device_id, locator_json, progression, "
                            "updated_at) VALUES ('t1', 'dev', '{\"x\":1}', 0.25, '2026-02-02T00:00:00Z')"));
  }

  auto txt = load_publication_content(lib.state(), "t1");
  ASSERT_TRUE(txt) << library_error_message(txt.error());
  EXPECT_EQ(txt->publication.id, "t1");
  EXPECT_EQ(txt->text_content, LOADING_NOVEL);
  ASSERT_EQ(txt->text_chapters.size(), 2u);
  EXPECT_EQ(txt->text_chapters[1].title, "第二章 继续");
  EXPECT_TRUE(txt->comic_pages.empty());
  ASSERT_TRUE(txt->progress);
  EXPECT_EQ(txt->progress->locator_json, "{\"x\":1}");
  EXPECT_DOUBLE_EQ(txt->progress->progression, 0.25);

  auto comic = load_publication_content(lib.state(), "c1");
  ASSERT_TRUE(comic) << library_error_message(comic.error());
  EXPECT_FALSE(comic->text_content);
  ASSERT_EQ(comic->comic_pages.size(), 3u);
  EXPECT_EQ(comic->comic_pages[2].path, "comic:c1:1:1");
  ASSERT_EQ(comic->comic_volumes.size(), 2u);
  EXPECT_EQ(comic->comic_volumes[1].start_page_index, 1u);
  EXPECT_FALSE(comic->progress);

  auto epub = load_publication_content(lib.state(), "e1");
  ASSERT_TRUE(epub);
  EXPECT_FALSE(epub->text_content);
  EXPECT_TRUE(epub->text_chapters.empty() && epub->comic_pages.empty() && epub->comic_volumes.empty());
  EXPECT_NE(write_record_text(*epub).find("\"textContent\":null,\"textChapters\":[],\"comicPages\":[],"
                                          "\"comicVolumes\":[],\"progress\":null,\"epubPackage\":null,\"file\":{"),
            std::string::npos);
}

// The bytes of an EPUB archive with its container and a package of the given spine: no chapter is read here.
std::string epub_bytes(const std::string& spine) {
  test::TempDir dir("epub-bytes");
  const auto path = dir / "book.epub";
  test::write_zip(path, {{"mimetype", "application/epub+zip", test::ZipEntrySpec::Kind::File, false},
                         {"META-INF/container.xml",
                          R"(<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>)"
                          R"(<rootfile full-path="OEBPS/content.opf"/></rootfiles></container>)"},
                         {"OEBPS/content.opf",
                          R"(<package xmlns="http://www.idpf.org/2007/opf"><metadata/><manifest>)"
                          R"(<item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/>)"
                          R"(<item id="c2" href="c2.xhtml" media-type="application/xhtml+xml"/></manifest>)"
                          "<spine>" + spine + "</spine></package>"}});
  return test::read_file(path);
}

// An EPUB's record carries its package summary, stamped with the fingerprint the page's file reads answer, also
// from the cache; a changed file gives its own summary; a book whose package cannot be read still opens, without one.
TEST(content_loading, an_epub_record_carries_its_package_summary) {
  test::ContentLibrary lib;
  const auto file = lib.add_book("e1", "EPUB", epub_bytes(R"(<itemref idref="c1"/><itemref idref="c2"/>)"));
  lib.add_book("broken", "EPUB", "not a zip");
  for (int load = 0; load < 2; ++load) {
    auto record = load_publication_content(lib.state(), "e1");
    ASSERT_TRUE(record) << library_error_message(record.error());
    ASSERT_TRUE(record->epub_package);
    EXPECT_EQ(record->epub_package->package_path, "OEBPS/content.opf");
    ASSERT_EQ(record->epub_package->spine.size(), 2u);
    EXPECT_EQ(record->epub_package->spine[1].href, "c2.xhtml");
    auto fingerprint = fingerprint_managed_file(lib.state(), "e1");
    ASSERT_TRUE(fingerprint);
    EXPECT_EQ(record->epub_package->file, *fingerprint);
  }

  test::write_file(file, epub_bytes(R"(<itemref idref="c2"/>)"));
  test::set_mtime(file, 1'800'000'000);
  auto changed = load_publication_content(lib.state(), "e1");
  ASSERT_TRUE(changed && changed->epub_package);
  EXPECT_EQ(changed->epub_package->spine,
            (std::vector<EpubSpineItemDto>{{"c2", "c2.xhtml", "application/xhtml+xml", true}}));
  EXPECT_EQ(changed->epub_package->file, *fingerprint_managed_file(lib.state(), "e1"));

  auto broken = load_publication_content(lib.state(), "broken");
  ASSERT_TRUE(broken) << library_error_message(broken.error());
  EXPECT_FALSE(broken->epub_package);
}

// Every record carries the fingerprint the page's file reads answer, so that its chunks can be asked for at once:
// the same on a second load (from the content cache) and the changed file's own once it changes.
TEST(content_loading, a_record_carries_its_book_files_fingerprint) {
  test::ContentLibrary lib;
  const auto file = lib.add_book("m1", "MOBI", std::string(64, 'm'));
  for (int load = 0; load < 2; ++load) {
    auto record = load_publication_content(lib.state(), "m1");
    ASSERT_TRUE(record) << library_error_message(record.error());
    ASSERT_TRUE(record->file);
    EXPECT_EQ(*record->file, *fingerprint_managed_file(lib.state(), "m1"));
    EXPECT_EQ(record->file->size_bytes, 64u);
  }
  test::write_file(file, std::string(80, 'n'));
  test::set_mtime(file, 1'800'000'000);
  auto changed = load_publication_content(lib.state(), "m1");
  ASSERT_TRUE(changed && changed->file);
  EXPECT_EQ(*changed->file, *fingerprint_managed_file(lib.state(), "m1"));
  EXPECT_EQ(changed->file->modified_millis, 1'800'000'000'000u);
  EXPECT_EQ(changed->file->size_bytes, 80u);
}

// The reader's content answer comes while the open's reading session is written: neither that write's close nor the
// content read's own connections may checkpoint the log, which holds the database's lock over two flushes to disk
// (a second under other disk work) while the other side waits. A comic's first load also writes its page index.
TEST(content_loading, a_read_beside_a_write_leaves_the_log_unflushed) {
  test::ContentLibrary lib;
  lib.add_comic("c1", {{{"a.png", "aaa"}}});
  const fs::path log = lib.state().database_path.string() + "-wal";
  {
    auto db = open_connection(lib.state());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute("INSERT INTO reading_progress (publication_id, device_id, locator_json, progression, "
                            "updated_at) VALUES ('c1', 'dev', '{\"x\":1}', 0.5, '2026-02-02T00:00:00Z')"));
  }
  ASSERT_TRUE(fs::exists(log));
  const auto logged = fs::file_size(log);
  EXPECT_GT(logged, 0u);
  auto answer = publication_content_json(lib.state(), "c1");
  ASSERT_TRUE(answer) << library_error_message(answer.error());
  EXPECT_NE(answer->find("\"locatorJson\":\"{\\\"x\\\":1}\""), std::string::npos) << *answer;
  ASSERT_TRUE(fs::exists(log));
  EXPECT_EQ(fs::file_size(log), logged);
}

TEST(content_loading, missing_files_and_publications_are_downloads_not_finished) {
  test::ContentLibrary lib;
  auto book = lib.add_book("t1", "TXT", LOADING_NOVEL);
  fs::remove(book);
  for (const char* id : {"t1", "nobody"})
    EXPECT_EQ(load_publication_content(lib.state(), id).error(), LibraryError::other(DOWNLOAD_INCOMPLETE)) << id;
}

TEST(content_loading, cached_content_lasts_while_the_second_and_size_stay) {
  test::ContentLibrary lib;
  auto book = lib.add_book("t1", "TXT", LOADING_NOVEL);
  test::set_mtime(book, 1'700'000'000);
  ASSERT_TRUE(load_publication_content(lib.state(), "t1"));
  // Other bytes of the same length within the same second: not seen.
  std::string changed = LOADING_NOVEL;
  changed.replace(0, 3, "序");
  test::write_file(book, changed);
  test::set_mtime(book, 1'700'000'000);
  EXPECT_EQ(load_publication_content(lib.state(), "t1")->text_content, LOADING_NOVEL);
  // A new second: built again.
  test::set_mtime(book, 1'700'000'001);
  EXPECT_EQ(load_publication_content(lib.state(), "t1")->text_content, changed);
  // A new size in the same second: built again.
  test::write_file(book, LOADING_NOVEL + "尾声\n");
  test::set_mtime(book, 1'700'000'001);
  EXPECT_EQ(load_publication_content(lib.state(), "t1")->text_content, LOADING_NOVEL + "尾声\n");
  // A stale entry is gone at the first lookup that sees the change.
  auto cache = lib.state().content_cache->lock();
  EXPECT_FALSE(match_cached_content(*cache, "t1", 1, 1));
  EXPECT_TRUE(cache->entries.empty());
  EXPECT_TRUE(cache->recency_queue.empty());
}

TEST(content_loading, eviction_takes_the_least_recently_used_first) {
  ContentCacheMemory cache;
  store_cached_content(cache, "A", 1, 1, loading_text_of(100), 1000);
  store_cached_content(cache, "B", 1, 1, loading_text_of(100), 1000);
  ASSERT_TRUE(match_cached_content(cache, "A", 1, 1));
  store_cached_content(cache, "C", 1, 1, loading_text_of(100), 200);
  EXPECT_TRUE(cache.entries.count("A"));
  EXPECT_FALSE(cache.entries.count("B"));
  EXPECT_TRUE(cache.entries.count("C"));
  EXPECT_EQ(cache.recency_queue, (std::deque<std::string>{"A", "C"}));

  // An entry larger than the budget is stored and evicted at once; a budget of 0 keeps nothing.
  store_cached_content(cache, "D", 1, 1, loading_text_of(500), 400);
  EXPECT_FALSE(cache.entries.count("D"));
  store_cached_content(cache, "E", 1, 1, loading_text_of(1), 0);
  EXPECT_TRUE(cache.entries.empty());
  EXPECT_TRUE(cache.recency_queue.empty());
}

TEST(content_loading, the_measure_counts_only_variable_texts) {
  LoadedContent content;
  content.text_content = "abc";
  content.text_chapters.push_back({"章", 0.5, 1, 1, "strict"});
  content.comic_pages.push_back({0, "comic:x:0:0", 1, 1});
  content.comic_volumes.push_back({"id", "卷", 0, 0, 1});
  EXPECT_EQ(loaded_content_bytes(content), 3u + 3u + 6u + 11u + 2u + 3u);
}

TEST(content_loading, a_memory_budget_of_zero_keeps_no_content) {
  test::ContentLibrary lib;
  lib.add_book("t1", "TXT", LOADING_NOVEL);
  lib.state().content_cache_limit_bytes->store(0);
  auto loaded = load_publication_content(lib.state(), "t1");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->text_content, LOADING_NOVEL);
  EXPECT_TRUE(lib.state().content_cache->lock()->entries.empty());
}

// The command's answer is written without building the record's tree; it must be the record's own text, for a
// book the cache keeps and for one too large to keep (whose text becomes the answer in place), also on a second
// load that finds the first in the cache; so must the record without its text and the text asked for apart.
TEST(content_loading, the_direct_answer_is_the_record_text) {
  const std::string awkward = LOADING_NOVEL + "“引号” \"quoted\" back\\slash\ttab\x01\r\n";
  for (std::uint64_t limit : {DEFAULT_CONTENT_CACHE_LIMIT_BYTES, std::uint64_t{0}}) {
    SCOPED_TRACE(limit);
    test::ContentLibrary lib;
    lib.add_book("t1", "TXT", awkward);
    lib.add_comic("c1", {{{"a.png", "aaa"}}});
    lib.add_book("e1", "EPUB", "epub");
    lib.state().content_cache_limit_bytes->store(limit);
    for (const char* id : {"t1", "t1", "c1", "e1"}) {
      auto record = load_publication_content(lib.state(), id);
      ASSERT_TRUE(record) << id;
      auto answer = publication_content_json(lib.state(), id);
      ASSERT_TRUE(answer) << id;
      EXPECT_EQ(*answer, write_record_text(*record)) << id;
      // Apart, the record comes without its text and the text alone is the same text, however often it is asked.
      auto text = publication_text(lib.state(), id);
      ASSERT_TRUE(text) << id;
      EXPECT_EQ(*text, record->text_content) << id;
      auto apart = publication_content_json(lib.state(), id, false);
      ASSERT_TRUE(apart) << id;
      record->text_content.reset();
      EXPECT_EQ(*apart, write_record_text(*record)) << id;
    }
    for (auto missing : {publication_content_json(lib.state(), "nobody"),
                         publication_content_json(lib.state(), "nobody", false)}) {
      ASSERT_FALSE(missing);
      EXPECT_EQ(missing.error(), LibraryError::other(DOWNLOAD_INCOMPLETE));
    }
    EXPECT_EQ(publication_text(lib.state(), "nobody").error(), LibraryError::other(DOWNLOAD_INCOMPLETE));
  }
}

// A quit while a book's text is read: the read gives up between its pieces, and what it had found is not kept as the
// book's chapters, so the next start reads the book whole. (The stop is for the rest of a process's life, so the
// quitting side runs in a child.)
TEST(content_loading, a_read_cut_short_by_the_quit_keeps_nothing) {
  test::ContentLibrary lib;
  std::string novel;
  for (int i = 1; i <= 40'000; ++i) novel += "第" + std::to_string(i) + "章 标题\n\n正文一行。\n\n";
  lib.add_book("long", "TXT", novel);
  EXPECT_EXIT(
      {
        request_process_stop();
        auto loaded = load_publication_content(lib.state(), "long");
        std::_Exit(!loaded && library_error_message(loaded.error()) == PROCESS_STOPPING ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  auto whole = load_publication_content(lib.restarted(), "long");
  ASSERT_TRUE(whole) << library_error_message(whole.error());
  EXPECT_EQ(whole->text_chapters.size(), 40'000u);
}

}  // namespace
}  // namespace brelm
