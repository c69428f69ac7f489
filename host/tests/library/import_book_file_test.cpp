// The book import end to end on a real data root: the layout on disk, the record and its hash for every format,
// the conflict and history answers, an empty file, a failing record step, two imports of one content at once, and
// the import commands with their JSON answers.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <thread>

#include "app/dispatch_harness.hpp"
#include "commands/import_commands.hpp"
#include "core/json/record_io.hpp"
#include "core/record_bounds.hpp"
#include "db/library_database.hpp"
#include "db/migrate_database.hpp"
#include "library/comic_import.hpp"
#include "library/comic_import_support.hpp"
#include "library/import_service.hpp"
#include "library/import_session.hpp"
#include "formats/zip_container.hpp"
#include "platform/crypto.hpp"
#include "support/archive_fixture.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

namespace fs = std::filesystem;

// Imports real files into a temporary data root and compares the returned outcome with the folders
// under library/, named by the SHA-256 of the content, and with rows counted by SQL. The helpers
// after the fixture build small containers in memory and alter single header bytes for the
// refusals. Tests that need a failing step replace an entry of the shared import_dependencies()
// and put it back before they check the results. The later tests go through the batch functions
// and the dispatcher, which turn outcomes into status records.
struct Library {
  test::TempDir dir{"import"};
  AppState state = create_app_state(dir.path() / "root");
  fs::path sources = dir.path() / "sources";
  Library() {
    fs::create_directories(sources);
    EXPECT_TRUE(migrate_database(state));
  }
  // The path depends on the name alone, so a second source with the same name needs its own
  // subfolder.
  fs::path write(const std::string& name, const std::string& bytes) {
    test::write_file(sources / name, bytes);
    return sources / name;
  }
  // A failed query gives -1, which matches no expected count.
  std::int64_t count(const std::string& sql) {
    auto db = open_connection(state);
    auto n = db->query_row(sql, [](const Row& r) { return r.integer(0); });
    EXPECT_TRUE(n) << sql;
    return n ? *n : -1;
  }
  // Calls the import below the batch layer, so tests see outcome kinds and errors instead of
  // status texts.
  LibraryResult<ImportOutcome> import(const fs::path& path, std::optional<std::string> type = "ebook",
                                      BookImportOptions options = {}) {
    return import_book_file(state, path, type, options);
  }
};

// Builds an EPUB with mimetype as its first entry, as the format requires, and a container file
// that points to OPS/p.opf. An empty manifest is enough for the import. Title and creator are
// pasted into the XML unescaped, so they must not contain & or <.
std::string epub_bytes(const std::string& title, const std::string& creator) {
  test::TempDir tmp{"epub"};
  const fs::path p = tmp.path() / "b.epub";
  test::write_zip(p, {{"mimetype", "application/epub+zip", test::ZipEntrySpec::Kind::File, false},
                {"META-INF/container.xml",
                 "<?xml version=\"1.0\"?><container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
                 "<rootfiles><rootfile full-path=\"OPS/p.opf\"/></rootfiles></container>"},
                {"OPS/p.opf", "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" "
                              "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><metadata><dc:title>" +
                                  title + "</dc:title><dc:creator>" + creator +
                                  "</dc:creator></metadata><manifest/></package>"}});
  // The bytes are read before the temporary directory is removed on return, so callers get content
  // with no file behind it.
  return test::read_file(p);
}

std::string zipped(const std::string& name, const std::string& data) {
  test::TempDir tmp{"zip"};
  test::write_zip(tmp.path() / "z.zip", {{name, data}});
  return test::read_file(tmp.path() / "z.zip");
}

// The EPUB with the central directory's method of the package document set to `method` (12 is bzip2).
std::string with_method(std::string zip, const std::string& entry, std::uint16_t method) {
  const std::string signature("PK\x01\x02", 4);
  // Visits each central directory entry by its signature; the step of 4 moves past the one just
  // examined.
  for (std::size_t at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 4)) {
    // In a central directory entry the name length is a little-endian pair at offset 28 and the
    // name starts at 46. The casts keep a byte above 127 from turning negative.
    const auto name_length = static_cast<unsigned char>(zip[at + 28]) | (static_cast<unsigned char>(zip[at + 29]) << 8);
    if (zip.compare(at + 46, name_length, entry) != 0) continue;
    // The method sits at offset 10, low byte first, so 12 is written as 0C 00. The local header in
    // front of the data keeps its old method.
    zip[at + 10] = static_cast<char>(method & 0xFF);
    zip[at + 11] = static_cast<char>(method >> 8);
  }
  return zip;
}

// The EPUB as the last part of a split archive: its end record names disk 1.
std::string as_last_part(std::string zip) {
  // The end record is searched from the back because it closes the archive. Offset 4 holds the
  // number of this disk and offset 6 the disk where the central directory starts; a single-file
  // archive has 0 in both.
  const std::size_t at = zip.rfind(std::string("PK\x05\x06", 4));
  zip[at + 4] = 1;
  zip[at + 6] = 1;
  return zip;
}

// A Palm database header is 78 bytes long, with type and creator together as 8 characters at
// offset 60. The argument must have exactly 8 characters to keep that length; with the 64 filler
// bytes the result is 142 bytes.
std::string mobi_header(const std::string& type_creator) {
  std::string b(78, '\0');
  b.replace(60, 8, type_creator);
  return b + std::string(64, 'x');
}

// The content hash names the folder, so each case needs its own bytes: the FB2 text gains one
// space per container and K3 ends in an extra "3". Equal bytes would share the folder of an
// earlier case, and the checks on stored name and asset row would no longer stand for one format.
TEST(import_book_file, every_book_format_lands_in_its_content_folder_with_its_record) {
  Library lib;
  const std::string fb2 = "<?xml version=\"1.0\"?><FictionBook><body><p>Hi</p></body></FictionBook>";
  struct Case {
    std::string name;
    std::string bytes;
    std::string format;
    // "source" plus the extension in lower case; .FB2.ZIP keeps both parts.
    std::string stored;
    std::string title;
    std::string author;
  };
  // Without a title in the file, the file name supplies it, less its last extension: Novel.FB2.ZIP
  // gives "Novel.FB2". A bracketed tail is dropped, so 三体（刘慈欣） gives 三体, and the name in the
  // brackets does not become the author. The EPUB title is also trimmed, from "  Dune (Deluxe) "
  // to "Dune". A bracket at the very start stays, as in "(Preface) Notes", where a cut would leave
  // nothing.
  const Case cases[] = {
      {"三体（刘慈欣）.txt", "第一章\n你好", "TXT", "source.txt", "三体", ""},
      {"Paper.pdf", "%PDF-1.4\n%%EOF\n", "PDF", "source.pdf", "Paper", ""},
      {"Novel.EPUB", epub_bytes("  Dune (Deluxe) ", "Frank Herbert"), "EPUB", "source.epub", "Dune", "Frank Herbert"},
      {"K.mobi", mobi_header("BOOKMOBI"), "MOBI", "source.mobi", "K", ""},
      {"K3.azw3", mobi_header("BOOKMOBI") + "3", "AZW3", "source.azw3", "K3", ""},
      {"Tale.fb2", fb2, "FB2", "source.fb2", "Tale", ""},
      {"Novel.FB2.ZIP", zipped("n.fb2", fb2 + " "), "FB2", "source.fb2.zip", "Novel.FB2", ""},
      {"Novel.fbz", zipped("n.fb2", fb2 + "  "), "FB2", "source.fbz", "Novel", ""},
      {"(Preface) Notes.txt", "preface", "TXT", "source.txt", "(Preface) Notes", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = lib.import(lib.write(c.name, c.bytes));
    ASSERT_TRUE(out) << library_error_message(out.error());
    ASSERT_EQ(out->kind, ImportOutcome::Kind::Imported);
    const std::string hash = sha256_hex(c.bytes);
    const fs::path managed = lib.state.data_root / "library" / hash / c.stored;
    EXPECT_EQ(out->publication->source_path, managed);
    EXPECT_EQ(test::read_file(managed), c.bytes);
    EXPECT_EQ(out->publication->format, c.format);
    EXPECT_EQ(out->publication->title, c.title);
    EXPECT_EQ(out->publication->author, c.author);
    EXPECT_EQ(out->publication->source_file_name, c.name);
    EXPECT_EQ(out->publication->cover_source, "UNKNOWN");
    // The path is stored relative to the data root and with forward slashes, so the row does not
    // depend on where the root lies.
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM asset WHERE content_hash = '" + hash + "' AND size_bytes = " +
                        std::to_string(c.bytes.size()) + " AND managed_relative_path = 'library/" + hash + "/" + c.stored +
                        "'"),
              1);
  }
  // Nothing is left in the staging area.
  for (const auto& e : fs::directory_iterator(lib.state.data_root / "library"))
    EXPECT_NE(e.path().filename().string().rfind(".tmp", 0), 0u) << e.path();
}

// A package (at most 4 MiB) may name a title of millions of letters; the record keeps what every route into the
// library keeps, and the listing holds no more of it.
TEST(import_book_file, record_texts_past_their_bounds_are_cut_where_the_book_enters) {
  Library lib;
  const std::string mark(CUT_MARK);
  // Each of the 400 letters takes three bytes in UTF-8, 1,200 in all. 299 letters and the mark are
  // kept, so the bound counts characters and a cut never splits one.
  std::string han_title;
  for (int i = 0; i < 400; ++i) han_title += "\xE4\xB8\x89";
  std::string han_kept;
  for (int i = 0; i < 299; ++i) han_kept += "\xE4\xB8\x89";
  struct Case {
    std::string name;
    std::string title;
    std::string author;
    std::string stored_title;
    std::string stored_author;
  };
  // The bound is 300 characters with the mark included: longer texts keep 299 and the mark, while
  // a text of exactly 300 stays whole. In "wide.epub" the four-byte emoji counts as one character,
  // so 1 + 298 + the mark makes 300.
  const Case cases[] = {
      {"huge.epub", std::string(3'500'000, 't'), std::string(500'000, 'a'), std::string(299, 't') + mark,
       std::string(299, 'a') + mark},
      {"wide.epub", han_title, "\xF0\x9F\x93\x9A" + std::string(400, 'b'), han_kept + mark,
       "\xF0\x9F\x93\x9A" + std::string(298, 'b') + mark},
      {"at-bound.epub", std::string(300, 't'), std::string(300, 'a'), std::string(300, 't'), std::string(300, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = lib.import(lib.write(c.name, epub_bytes(c.title, c.author)));
    ASSERT_TRUE(out) << library_error_message(out.error());
    EXPECT_EQ(out->publication->title, c.stored_title);
    EXPECT_EQ(out->publication->author, c.stored_author);
  }
  // A file name past any file system's is cut as well; the test writes none (no file system holds one), so the
  // import is told the name, as an online import is.
  BookImportOptions named;
  // The name has 1,204 characters, so the cut takes off ".txt" too. The title derived from it is
  // cut to its own, shorter bound of 300.
  named.source_file_name = std::string(1'200, 'n') + ".txt";
  auto out = lib.import(lib.write("short.txt", "text"), "ebook", named);
  ASSERT_TRUE(out) << library_error_message(out.error());
  EXPECT_EQ(out->publication->source_file_name, std::string(FILE_NAME_CHARACTERS - 1, 'n') + mark);
  EXPECT_EQ(out->publication->title, std::string(299, 'n') + mark);
}

TEST(import_book_file, refusals_name_their_reason_and_write_nothing) {
  Library lib;
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::string> type;
    std::string message;
  };
  // A name without an extension gives the message with nothing after the colon. A plain .zip is
  // refused on the book shelf whatever it holds, while the altered EPUBs fail as damaged archives,
  // with the reason after the prefix.
  const Case cases[] = {
      {"noext", "x", "ebook", "不支持的文件格式："},
      {"a.docx", "x", "ebook", "不支持的文件格式：docx"},
      {"empty.txt", "", "ebook", EMPTY_BOOK_FILE},
      {"comic.zip", zipped("1.jpg", "x"), "ebook", EBOOK_SHELF_ONLY},
      // Containers the reader page cannot open are refused at import, not when first opened.
      {"bzip2.epub", with_method(epub_bytes("B", "A"), "OPS/p.opf", 12), "ebook",
       std::string("归档文件已损坏：") + ZIP_METHOD_UNSUPPORTED},
      {"part.epub", as_last_part(epub_bytes("P", "A")), "ebook", std::string("归档文件已损坏：") + ZIP_SPLIT_ARCHIVE},
      {"spanned.epub", std::string("PK\x07\x08", 4) + epub_bytes("S", "A"), "ebook",
       std::string("归档文件已损坏：") + ZIP_SPLIT_ARCHIVE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = lib.import(lib.write(c.name, c.bytes), c.type);
    ASSERT_FALSE(out);
    EXPECT_EQ(library_error_message(out.error()), c.message);
  }
  // This source was never written, so the message is about access to the file, not about its
  // format.
  auto missing = lib.import(lib.sources / "gone.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(library_error_message(missing.error()), "文件不存在或无法访问");
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM publication"), 0);
  // This also rules out staging leftovers, not only finished folders. The library folder itself
  // has to exist, since is_empty throws on a missing path.
  EXPECT_TRUE(fs::is_empty(lib.state.data_root / "library"));
}

// Name and content are judged apart: an equal name with other content is a conflict, while equal
// content under another name is a new publication on the same file.
TEST(import_book_file, same_name_is_a_conflict_and_same_content_shares_one_untouched_file) {
  Library lib;
  auto first = lib.import(lib.write("Book.txt", "one"));
  ASSERT_TRUE(first && first->kind == ImportOutcome::Kind::Imported);
  const fs::path managed = first->publication->source_path;
  // Taken before the later imports, so that a rewrite with identical bytes would still show.
  const auto written = fs::last_write_time(managed);

  // Another spelling of the name: the same key, so a conflict with nothing written.
  fs::create_directories(lib.sources / "b");
  test::write_file(lib.sources / "b" / "book.TXT", "two");
  // "book.TXT" and "Book.txt" both give the key "book.txt". The content differs, so only the name
  // can cause the conflict.
  auto second = lib.import(lib.sources / "b" / "book.TXT");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->kind, ImportOutcome::Kind::Conflict);
  // A conflict carries the publication already on the shelf, not the one being imported.
  EXPECT_EQ(second->publication->id, first->publication->id);
  EXPECT_FALSE(fs::exists(lib.state.data_root / "library" / sha256_hex("two")));

  // The same content under another name shares the folder; the file in it is not rewritten.
  auto twin = lib.import(lib.write("Other.txt", "one"));
  ASSERT_TRUE(twin && twin->kind == ImportOutcome::Kind::Imported);
  EXPECT_EQ(twin->publication->source_path, managed);
  EXPECT_EQ(fs::last_write_time(managed), written);
  // Importing the managed file itself does not truncate it.
  auto self = lib.import(managed, "ebook", BookImportOptions{{}, {}, std::string("Third.txt"), false, true});
  ASSERT_TRUE(self && self->kind == ImportOutcome::Kind::Imported);
  // The source is also the target here, because its hash leads back to its own folder. Opening the
  // target for writing before reading would have emptied it.
  EXPECT_EQ(test::read_file(managed), "one");
  // Three publications now share one asset row, as assets are kept by content.
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM asset"), 1);
}

// Equal content is proof enough to take over the deleted id without asking. An equal name alone is
// not, so the import stops and returns the candidate.
TEST(import_book_file, deleted_history_by_hash_is_taken_over_and_by_name_is_asked) {
  Library lib;
  {
    auto db = open_connection(lib.state);
    // The first row can match only by its hash, since no test file is called x.txt. The second can
    // match only by its key, since "ffff" is the hash of no file here.
    ASSERT_TRUE(db->execute_batch(
        "INSERT INTO reader_deleted_publication_history (publication_id, publication_type, format, title, "
        "content_hash, source_file_name, source_file_name_key, progress_locator_json, deleted_at) VALUES "
        "('hist-hash', 'ebook', 'TXT', 'Old', '" +
        sha256_hex("same bytes") +
        "', 'x.txt', 'x.txt', NULL, '2026-01-01T00:00:00Z'),"
        "('hist-name', 'ebook', 'TXT', 'Named', 'ffff', 'Named.txt', 'named.txt', '{}', '2026-01-01T00:00:00Z')"));
  }
  auto by_hash = lib.import(lib.write("fresh.txt", "same bytes"));
  ASSERT_TRUE(by_hash && by_hash->kind == ImportOutcome::Kind::Imported);
  EXPECT_EQ(by_hash->publication->id, "hist-hash");

  const fs::path named = lib.write("Named.txt", "new text");
  auto asked = lib.import(named);
  ASSERT_TRUE(asked);
  // Checked with ASSERT because the optional candidate is dereferenced on the next lines.
  ASSERT_EQ(asked->kind, ImportOutcome::Kind::HistoryConflict);
  EXPECT_EQ(asked->history_candidate->publication_id, "hist-name");
  EXPECT_EQ(asked->history_candidate->match_kind, "FILE_NAME");
  // The question comes before any file is stored, so an unanswered one leaves nothing to clean up.
  EXPECT_FALSE(fs::exists(lib.state.data_root / "library" / sha256_hex("new text")));

  // The first option names the history the caller agreed to restore. It must be the candidate
  // found now, so an answer given for another row cannot be applied to this one.
  auto stale = lib.import(named, "ebook", BookImportOptions{std::string("someone-else"), {}, {}, false, true});
  ASSERT_FALSE(stale);
  EXPECT_EQ(library_error_message(stale.error()), HISTORY_CHANGED);

  // The same call with the right id goes through, and the publication gets the id of the history
  // row.
  auto restored = lib.import(named, "ebook", BookImportOptions{std::string("hist-name"), {}, {}, false, true});
  ASSERT_TRUE(restored && restored->kind == ImportOutcome::Kind::Imported);
  EXPECT_EQ(restored->publication->id, "hist-name");
}

// Cleanup has to tell two cases apart: "new content" made its own folder, which must go, while
// Twin.txt reused the folder of Kept.txt, which must stay because a recorded publication still
// reads from it.
TEST(import_book_file, a_failing_record_step_removes_only_a_folder_it_created) {
  Library lib;
  auto shared = lib.import(lib.write("Kept.txt", "shared"));
  ASSERT_TRUE(shared);
  auto& deps = import_dependencies();
  // The dependencies are shared by the whole process, so the original step is kept by value to be
  // put back.
  const auto saved = deps.insert;
  deps.insert = [](WriteTransaction&, const NewPublication&) -> LibraryResult<void> {
    return LibraryError::database("disk I/O error");
  };
  auto fresh = lib.import(lib.write("New.txt", "new content"));
  auto twin = lib.import(lib.write("Twin.txt", "shared"));
  // Put back before the assertions, because a failing ASSERT leaves the test at once and later
  // tests would inherit the broken step.
  deps.insert = saved;
  ASSERT_FALSE(fresh);
  ASSERT_FALSE(twin);
  EXPECT_FALSE(fs::exists(lib.state.data_root / "library" / sha256_hex("new content")));
  EXPECT_EQ(test::read_file(shared->publication->source_path), "shared");
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM publication"), 1);
}

TEST(import_book_file, two_imports_of_one_content_at_once_both_keep_their_file) {
  Library lib;
  // 3,145,745 bytes under two names. The equal content gives one hash, so both threads work
  // towards the same folder.
  const std::string bytes(3 * 1024 * 1024 + 17, 'q');
  const fs::path a = lib.write("A.txt", bytes);
  const fs::path b = lib.write("B.txt", bytes);
  // One of them fails its record step; it must not delete the folder the other recorded.
  auto& deps = import_dependencies();
  const auto saved = deps.insert;
  // The file name is what tells the two imports apart here, so B.txt fails whichever thread comes
  // first. A.txt goes on to the real step.
  deps.insert = [saved](WriteTransaction& tx, const NewPublication& p) -> LibraryResult<void> {
    if (p.source_file_name == "B.txt") return LibraryError::database("locked");
    return saved(tx, p);
  };
  // Each thread writes only its own result, and both are read after the joins. The starting errors
  // are replaced when the imports return.
  LibraryResult<ImportOutcome> ra = LibraryError::other(""), rb = LibraryError::other("");
  std::thread ta([&] { ra = lib.import(a); });
  std::thread tb([&] { rb = lib.import(b); });
  ta.join();
  tb.join();
  // Waits for both joins, since a running import may still call the step being replaced.
  deps.insert = saved;
  ASSERT_TRUE(ra) << library_error_message(ra.error());
  EXPECT_FALSE(rb);
  // Holds in either order: the cleanup after B may neither remove the file A has recorded nor
  // leave A without one.
  EXPECT_EQ(test::read_file(ra->publication->source_path), bytes);
}

// The id stays while the content moves from the folder of "v1" to that of "v2". No publication
// uses the old asset any more, so its folder and its row both go.
TEST(import_book_file, overwrite_replaces_the_publication_and_removes_its_old_folder) {
  Library lib;
  auto first = lib.import(lib.write("Same.txt", "v1"));
  ASSERT_TRUE(first);
  fs::create_directories(lib.sources / "2");
  test::write_file(lib.sources / "2" / "Same.txt", "v2");
  // The fourth option asks for the overwrite; without it the equal name would come back as a
  // conflict.
  auto out = lib.import(lib.sources / "2" / "Same.txt", "ebook", BookImportOptions{{}, {}, {}, true, true});
  ASSERT_TRUE(out) << library_error_message(out.error());
  EXPECT_EQ(out->publication->id, first->publication->id);
  EXPECT_EQ(test::read_file(out->publication->source_path), "v2");
  EXPECT_FALSE(fs::exists(lib.state.data_root / "library" / sha256_hex("v1")));
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM publication"), 1);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM asset"), 1);
}

// The history is merged on the import's own transaction: a merge that fails leaves neither the publication nor its
// rows behind, and the history stays for a later attempt.
TEST(import_book_file, a_failing_history_merge_leaves_the_library_unchanged) {
  Library lib;
  const fs::path book = lib.write("Kept.txt", "restorable");
  {
    auto db = open_connection(lib.state);
    ASSERT_TRUE(db->execute("INSERT INTO reader_deleted_publication_history (publication_id, publication_type, "
                            "format, title, content_hash, deleted_at, source_file_name, source_file_name_key) VALUES ('old', "
                            "'ebook', 'TXT', 'Kept', ?1, '2026-01-01T00:00:00Z', 'Kept.txt', 'kept.txt')",
                            sha256_hex("restorable")));
  }
  auto& deps = import_dependencies();
  const auto saved = deps.merge_history;
  // Only the merge is replaced. The insert still runs, so there are rows to roll back when the
  // merge reports its error.
  deps.merge_history = [](WriteTransaction&, std::string_view) -> LibraryResult<void> {
    return LibraryError::database("database or disk is full");
  };
  auto failed = lib.import(book);
  deps.merge_history = saved;
  ASSERT_FALSE(failed);
  // The library puts its own prefix in front of the database text.
  EXPECT_EQ(library_error_message(failed.error()), "数据库操作失败：database or disk is full");
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM publication"), 0);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM asset"), 0);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM reader_entity_ownership"), 0);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM reader_deleted_publication_history"), 1);
  // The folder lies outside the SQL transaction, so a rollback alone would not remove it; the
  // import has to do that itself.
  EXPECT_FALSE(fs::exists(lib.state.data_root / "library" / sha256_hex("restorable")));

  // The same file with the real merge: the publication takes the id "old", and the history row is
  // used up.
  auto restored = lib.import(book);
  ASSERT_TRUE(restored) << library_error_message(restored.error());
  EXPECT_EQ(restored->publication->id, "old");
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM reader_deleted_publication_history"), 0);
}

TEST(import_batch, results_follow_the_paths_and_keep_their_key_order) {
  Library lib;
  const std::string p = lib.write("Twice.txt", "twice").string();
  const std::string bad = lib.write("bad.doc", "x").string();
  // Paths are handled in order, each against what the previous ones stored, so the second
  // "Twice.txt" meets the first as a conflict. The failing third path leaves the other two results
  // as they are.
  auto results = import_book_paths(lib.state, {p, p, bad}, std::string("ebook"), false);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].status, "imported");
  EXPECT_EQ(results[1].status, "conflict");
  EXPECT_EQ(results[1].message, "书架中已存在《Twice》");
  EXPECT_EQ(results[2].status, "failed");
  EXPECT_EQ(results[2].message, "不支持的文件格式：doc");

  // Empty fields are written as null, not left out. The expected path goes through the JSON
  // serialiser because a system path may hold characters that need escaping, such as backslashes.
  const std::string failed = write_record_text(results[2]);
  EXPECT_EQ(failed, "{\"path\":" + boost::json::serialize(boost::json::string(bad)) +
                        ",\"status\":\"failed\",\"publication\":null,\"historyCandidate\":null,"
                        "\"message\":\"不支持的文件格式：doc\"}");
  // The values follow the field order of the struct: id, title, author, format, match kind,
  // progress, notes, seconds. The output keeps that order under its JSON names.
  ImportHistoryCandidate c{"h", "T", "", "EPUB", "FILE_NAME", true, 2, 30};
  EXPECT_EQ(write_record_text(history_conflict_result("x", c)),
            "{\"path\":\"x\",\"status\":\"history_conflict\",\"publication\":null,\"historyCandidate\":"
            "{\"publicationId\":\"h\",\"title\":\"T\",\"author\":\"\",\"format\":\"EPUB\",\"matchKind\":"
            "\"FILE_NAME\",\"hasProgress\":true,\"noteCount\":2,\"totalReadingSeconds\":30},\"message\":null}");
}

TEST(import_batch, a_name_in_the_account_cloud_is_a_conflict_unless_overwriting) {
  Library lib;
  const std::string local = lib.write("Local.txt", "local").string();
  // Local.txt is placed on the shelf first, so that its name is later found both locally and in
  // the cloud.
  ASSERT_EQ(import_book_paths(lib.state, {local}, std::string("ebook"), false)[0].status, "imported");
  {
    auto db = open_connection(lib.state);
    ASSERT_TRUE(db->execute_batch(
        "INSERT INTO reader_account_cache (account_id, is_active, refreshed_at) VALUES ('acc', 1, 'now');"
        "INSERT INTO reader_cloud_publication_cache (account_id, cloud_publication_id, publication_type, format, "
        "title, resource_sync_policy, cloud_file_state, updated_at, source_file_name, source_file_name_key) VALUES "
        "('acc', 'c1', 'ebook', 'TXT', 'Cloudy', 'BOOK_FILE', 'READY', 'now', 'Cloudy.txt', 'cloudy.txt'),"
        "('acc', 'c2', 'ebook', 'TXT', 'Local', 'BOOK_FILE', 'READY', 'now', 'Local.txt', 'local.txt')"));
  }
  const std::string cloudy = lib.write("Cloudy.txt", "cloudy").string();
  fs::create_directories(lib.sources / "again");
  test::write_file(lib.sources / "again" / "Local.txt", "local 2");
  // Cloudy.txt exists only in the cloud and is answered with the entry "cloud:c1". Local.txt
  // matches in both places, and the local book wins: the message names it instead of the cloud.
  auto results = import_book_paths(lib.state, {cloudy, (lib.sources / "again" / "Local.txt").string()},
                                   std::string("ebook"), false);
  EXPECT_EQ(results[0].status, "conflict");
  EXPECT_EQ(results[0].message, CLOUD_BOOK_EXISTS);
  EXPECT_EQ(results[0].publication->id, "cloud:c1");
  EXPECT_EQ(results[1].status, "conflict");
  EXPECT_EQ(results[1].message, "书架中已存在《Local》");
  // Overwriting passes over the cloud match. There is no local book of that name to replace, so
  // this adds one.
  EXPECT_EQ(import_book_paths(lib.state, {cloudy}, std::string("ebook"), true)[0].status, "imported");
}

TEST(import_batch, online_and_cloud_download_answers) {
  Library lib;
  const fs::path staged = lib.write("staged.txt", "online book");
  // The caller supplies the name and the id, since the staged file's own name means nothing to the
  // reader. The path in the answer is empty.
  auto checked = import_file_checked(lib.state, staged, "Remote.txt", "pub-online", false, true, std::nullopt);
  EXPECT_EQ(checked.status, "imported");
  EXPECT_EQ(checked.path, "");
  EXPECT_EQ(checked.publication->id, "pub-online");

  // "remote.txt" meets "Remote.txt" by its key. This route reports the conflict without a message,
  // unlike import_book_paths.
  auto again = import_file_checked(lib.state, lib.write("s2.txt", "other"), "remote.txt", "x", false, true, {});
  EXPECT_EQ(again.status, "conflict");
  EXPECT_FALSE(again.message.has_value());

  auto zip = import_file_checked(lib.state, lib.write("s3.zip", zipped("1.jpg", "z")), "c.zip", "y", false, true, {});
  EXPECT_EQ(zip.status, "failed");
  EXPECT_EQ(zip.message, EBOOK_SHELF_ONLY);

  const fs::path download = lib.write("dl.txt", "downloaded");
  // The last argument is the local book that the caller believes it is replacing. "not-it" is not
  // the current match, "pub-online", so the download fails instead of replacing another book.
  auto changed = import_file_for_decision(lib.state, download, "Remote.txt", "ebook", std::string("not-it"));
  EXPECT_EQ(changed.status, "failed");
  EXPECT_EQ(changed.message, LOCAL_BOOK_CHANGED);
  // With no expected id, a local match is an open question: the answer is a conflict and returns
  // the download's path.
  auto meets = import_file_for_decision(lib.state, download, "Remote.txt", "ebook", std::nullopt);
  EXPECT_EQ(meets.status, "conflict");
  EXPECT_EQ(meets.message, LOCAL_BOOK_EXISTS);
  EXPECT_EQ(meets.path, download.string());
}

TEST(import_commands, books_are_imported_only_from_granted_paths) {
  Library lib;
  CommandRegistry registry;
  const fs::path granted_dir = lib.sources / "granted";
  // Grants only direct children of the folder, since the parent path must be equal to it.
  add_import_commands(registry, [granted_dir](const fs::path& p) { return p.parent_path() == granted_dir; });
  test::Harness h(std::move(registry));
  h.dispatcher.managed().manage_state(lib.state);
  SyncWorker worker = *new_reader_api_client();
  h.dispatcher.managed().manage_worker(worker);

  fs::create_directories(granted_dir);
  test::write_file(granted_dir / "Ok.txt", "ok");
  // Lies one level above the granted folder. The file exists, so only the grant can turn it away.
  const fs::path refused = lib.write("Secret.txt", "secret");
  test::write_file(granted_dir / "c.zip", zipped("1.jpg", "x"));
  // One path for each result: granted and importable, not granted, and granted but of the wrong
  // kind.
  boost::json::object args{{"paths", boost::json::array{(granted_dir / "Ok.txt").string(), refused.string(),
                                                        (granted_dir / "c.zip").string()}}};
  auto reply = h.call("import_books", boost::json::serialize(args));
  ASSERT_TRUE(reply && reply->ok) << (reply ? reply->body : "");
  auto answer = boost::json::parse(reply->body).as_array();
  ASSERT_EQ(answer.size(), 3u);
  EXPECT_EQ(answer[0].at("status"), "imported");
  EXPECT_EQ(answer[1].at("status"), "failed");
  // A refused path fails alone; the call as a whole still answers ok, and the next path is still
  // tried.
  EXPECT_EQ(answer[1].at("message"), PATH_NOT_GRANTED);
  EXPECT_EQ(answer[2].at("message"), EBOOK_SHELF_ONLY);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM publication"), 1);
  // The batch leaves a wake-up for the sync loop, kept until the loop next waits.
  EXPECT_TRUE(worker.wake->pending());

  // An empty list is not an error, and a null overwriteExisting is accepted as well.
  auto empty = h.call("import_publications", "{\"paths\":[],\"overwriteExisting\":null}");
  ASSERT_TRUE(empty && empty->ok);
  EXPECT_EQ(empty->body, "[]");
}

// A comic that meets a same-named comic is told so in the comic shelf's words, locally and in the account's cloud.
TEST(import_batch, comic_conflicts_use_the_comic_texts) {
  Library lib;
  auto& deps = import_dependencies();
  const auto saved = deps.import_comic;
  // Adapts import_comic to the signature of the dependency. The cast between the two Kind enums
  // holds only while their values stay in the same order.
  deps.import_comic = [](const AppState& state, const fs::path& path, bool overwrite,
                         const std::optional<std::string>& restore, bool same) -> LibraryResult<ImportOutcome> {
    auto out = import_comic(state, path, {overwrite, restore, same}, {});
    if (!out) return out.error();
    return ImportOutcome{static_cast<ImportOutcome::Kind>(out->kind), out->publication, out->history_candidate};
  };
  // This comic is a folder of images, and the folder's name serves as its title.
  test::write_file(lib.sources / "Saga" / "1.png", test::comic_png(10));
  {
    auto db = open_connection(lib.state);
    ASSERT_TRUE(db->execute_batch(
        "INSERT INTO reader_account_cache (account_id, is_active, refreshed_at) VALUES ('acc', 1, 'now');"
        "INSERT INTO reader_cloud_publication_cache (account_id, cloud_publication_id, publication_type, format, "
        "title, resource_sync_policy, cloud_file_state, updated_at, source_file_name, source_file_name_key) VALUES "
        "('acc', 'c9', 'comic', 'DIR', 'Cloud Saga', 'BOOK_FILE', 'READY', 'now', 'Cloud Saga', 'cloud saga')"));
  }
  // The name gives the key "cloud saga", which is stored for a cloud entry of type comic, so the
  // match is found with no local comic of that name.
  test::write_file(lib.sources / "Cloud Saga" / "1.png", test::comic_png(20));
  ImportSession session(lib.state);
  const std::string saga = (lib.sources / "Saga").string();
  auto first = import_comic_path(session, saga, false);
  // The first call has just added "Saga", so the same path now conflicts with its own earlier
  // import.
  auto second = import_comic_path(session, saga, false);
  auto cloud = import_comic_path(session, (lib.sources / "Cloud Saga").string(), false);
  deps.import_comic = saved;
  EXPECT_EQ(first.status, "imported") << first.message.value_or("");
  EXPECT_EQ(second.status, "conflict");
  EXPECT_EQ(second.message, "漫画书架中已存在《Saga》");
  EXPECT_EQ(cloud.status, "conflict");
  EXPECT_EQ(cloud.message, "当前账号云端已存在同名漫画");
  EXPECT_EQ(cloud.publication->id, "cloud:c9");
}

}  // namespace
}  // namespace brelm
