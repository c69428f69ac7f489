// Covers of imported publications on a real library database and real image files: storing bytes and picked files,
// the previous cover's removal (never before the database names the new one, never while another publication
// names it), the refresh of a missing embedded cover, the start-up pass and the two cover commands end to end.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "app/dispatch.hpp"
#include "app/dispatch_harness.hpp"
#include "commands/cover_commands.hpp"
#include "db/library_database.hpp"
#include "db/migrate_database.hpp"
#include "library/covers.hpp"
#include "platform/crypto.hpp"
#include "support/archive_fixture.hpp"
#include "support/images_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

namespace fs = std::filesystem;

// Different colours give different bytes and therefore different hashed cover names, which is how
// the tests tell one cover from the next.
std::string png_bytes(test::Rgb colour = {200, 10, 10}) {
  return test::encode_png_bytes(test::make_page(8, 8, colour, colour, 0, 0, 1, 1));
}

// Restates the naming rule independently of the code under test: the first 16 of the 64 hex digits
// of the hash, then the type found in the bytes. A JPEG's name is thus 6 + 16 + 4 = 26 characters
// long.
std::string cover_name(const std::string& bytes, const std::string& type) {
  return "cover-" + sha256_hex(bytes).substr(0, 16) + "." + type;
}


// A migrated library whose publications are written straight into the database.
struct CoverLibrary {
  // Must stay declared before the state, which is built from its path. Members are initialised in
  // this order and destroyed in reverse, so the folder outlives the state.
  test::TempDir dir{"covers"};
  AppState state = create_app_state(dir.path() / "root");

  // The check cannot be a fatal ASSERT, which gtest does not allow in a constructor, so a failed
  // migration is reported here and the test still goes on.
  CoverLibrary() {
    auto migrated = migrate_database(state);
    EXPECT_TRUE(migrated) << (migrated ? "" : migrated.error().detail());
  }

  // Each call opens its own connection, so the helpers read what the code under test has committed
  // and not some state kept from earlier.
  LibraryDatabase db() {
    auto db = open_connection(state);
    EXPECT_TRUE(db);
    return std::move(*db);
  }

  fs::path folder(const std::string& name) { return state.data_root / "library" / name; }

  // A book stored in library/<folder>/source.epub; `shared_asset` puts it on another publication's stored file.
  void add_book(const std::string& id, const std::string& folder_name, std::optional<std::string> cover,
                const std::string& cover_source = "EMBEDDED", std::optional<std::string> shared_asset = {}) {
    auto d = db();
    // With a shared asset no second asset row is inserted; both publications then lead to the same
    // stored file and folder.
    const std::string asset = shared_asset.value_or("asset-" + id);
    if (!shared_asset) {
      // The hash is taken from the id, which gives each book a distinct value without a real file.
      // The size is arbitrary, and source.epub itself is not written here: tests that read it must
      // create it.
      ASSERT_TRUE(d.execute("INSERT INTO asset (id, content_hash, managed_relative_path, size_bytes, mime_type, "
                            "state, created_at) VALUES (?1, ?2, ?3, 10, 'application/epub+zip', 'ready', 't')",
                            asset, sha256_hex(id), "library/" + folder_name + "/source.epub"));
    }
    // The id doubles as the title. "t0" is a marker and not a real time, so a test can tell
    // whether updated_at was touched by comparing it with "t0".
    ASSERT_TRUE(d.execute("INSERT INTO publication (id, publication_type, format, title, source_asset_id, "
                          "cover_relative_path, cover_source, created_at, updated_at) "
                          "VALUES (?1, 'ebook', 'EPUB', ?1, ?2, ?3, ?4, 't0', 't0')",
                          id, asset, cover, cover_source));
    fs::create_directories(folder(folder_name));
  }

  std::string text(const std::string& sql, const std::string& id) {
    auto d = db();
    // A NULL column is returned as "<null>", which keeps a missing cover apart from an empty
    // string.
    auto v = d.query_row(sql, [](const Row& r) { return r.optional_text(0).value_or("<null>"); }, id);
    EXPECT_TRUE(v);
    return v ? *v : "";
  }
  std::string cover_of(const std::string& id) {
    return text("SELECT cover_relative_path FROM publication WHERE id = ?1", id);
  }
  std::string source_of(const std::string& id) { return text("SELECT cover_source FROM publication WHERE id = ?1", id); }
  std::string updated_of(const std::string& id) { return text("SELECT updated_at FROM publication WHERE id = ?1", id); }
};

std::string error_text(const LibraryError& e) { return library_error_message(e); }

TEST(cover_apply, stores_bytes_under_their_hash_and_type_and_replaces_the_previous_cover) {
  CoverLibrary lib;
  lib.add_book("a", "h1", "library/h1/cover.jpg");
  test::write_file(lib.folder("h1") / "cover.jpg", "old");
  // An image that no publication names lies beside the cover. It has to survive, because replacing
  // a cover removes the one previous file and does not sweep the folder.
  test::write_file(lib.folder("h1") / "notes.jpg", "keep");
  const std::string jpeg = test::encode_jpeg(test::make_page(8, 8, {1, 2, 3}, {1, 2, 3}, 0, 0, 1, 1));

  auto first = apply_cover_image(lib.state, "a", jpeg, "USER_CUSTOM");
  ASSERT_TRUE(first) << error_text(first.error());
  EXPECT_EQ(fs::path(*first), lib.folder("h1") / cover_name(jpeg, "jpg"));
  EXPECT_EQ(test::read_file(*first), jpeg);
  EXPECT_EQ(lib.cover_of("a"), "library/h1/" + cover_name(jpeg, "jpg"));
  EXPECT_EQ(lib.source_of("a"), "USER_CUSTOM");
  // A cover chosen by the user counts as a change to the publication, so its update time moves on.
  EXPECT_NE(lib.updated_of("a"), "t0");
  EXPECT_FALSE(fs::exists(lib.folder("h1") / "cover.jpg"));
  EXPECT_TRUE(fs::exists(lib.folder("h1") / "notes.jpg"));

  // The same image again rewrites the one file; a rendered PDF page replaces it without touching updated_at.
  ASSERT_TRUE(apply_cover_image(lib.state, "a", jpeg, "USER_CUSTOM"));
  // Here the previous cover and the new one are the same path. Removing the previous file without
  // comparing the two would delete the cover that was just stored.
  EXPECT_TRUE(fs::exists(*first));
  // A new marker is set because the user's cover has already replaced "t0"; if it is still "t1"
  // after the next call, the generated cover left the time alone.
  ASSERT_TRUE(lib.db().execute("UPDATE publication SET updated_at = 't1' WHERE id = 'a'"));
  const std::string png = png_bytes();
  auto second = apply_cover_image(lib.state, "a", png, "PDF_GENERATED");
  ASSERT_TRUE(second);
  EXPECT_EQ(fs::path(*second).filename(), cover_name(png, "png"));
  EXPECT_EQ(lib.updated_of("a"), "t1");
  EXPECT_EQ(lib.source_of("a"), "PDF_GENERATED");
  // The type changed from JPEG to PNG, so the new file has another name and the old one must be
  // removed explicitly.
  EXPECT_FALSE(fs::exists(*first));
}

TEST(cover_apply, refuses_bad_sources_sizes_types_and_publications) {
  CoverLibrary lib;
  lib.add_book("a", "h1", std::nullopt);
  // This asset lies in "elsewhere", outside the library folder. The publication exists, so it is
  // refused because of its folder and not because it is unknown.
  ASSERT_TRUE(lib.db().execute(
      "INSERT INTO asset (id, content_hash, managed_relative_path, size_bytes, mime_type, state, created_at) "
      "VALUES ('asset-out', 'x', 'elsewhere/source.epub', 1, 'm', 'ready', 't')"));
  ASSERT_TRUE(lib.db().execute("INSERT INTO publication (id, publication_type, format, title, source_asset_id, "
                               "created_at, updated_at) VALUES ('out', 'ebook', 'EPUB', 'o', 'asset-out', 't', 't')"));
  // A PNG padded to exactly the limit is still an image the sniffer knows.
  std::string at_limit = png_bytes();
  // The zero bytes come after the complete image, so the leading bytes that identify a PNG are
  // untouched. One more character then gives the smallest size that must be refused.
  at_limit.resize(MAX_COVER_BYTES, '\0');
  struct Case {
    const char* name;
    std::string id;
    std::string bytes;
    std::string source;
    std::string message;  // empty: accepted
  } cases[] = {
      {"embedded source", "a", png_bytes(), "EMBEDDED", "封面来源无效"},
      {"empty image", "a", "", "USER_CUSTOM", "归档内容超出安全限制：书籍封面大小无效"},
      {"one byte over", "a", at_limit + "x", "USER_CUSTOM", "归档内容超出安全限制：书籍封面大小无效"},
      {"not an image", "a", "plain text", "USER_CUSTOM", "书籍封面格式不受支持"},
      {"unknown publication", "nope", png_bytes(), "USER_CUSTOM", "这本内容已不在书架中"},
      {"folder outside library", "out", png_bytes(), "USER_CUSTOM", "书籍托管目录无效"},
      {"exactly the limit", "a", at_limit, "USER_CUSTOM", ""},
  };
  for (const auto& c : cases) {
    auto r = apply_cover_image(lib.state, c.id, c.bytes, c.source);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << c.name;
    } else {
      // The assertion is fatal because reading the error of a successful result on the next line
      // would not be valid.
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(error_text(r.error()), c.message) << c.name;
    }
  }
}

TEST(cover_apply, a_failed_database_update_keeps_the_old_cover) {
  CoverLibrary lib;
  lib.add_book("a", "h1", "library/h1/cover.png");
  test::write_file(lib.folder("h1") / "cover.png", "old");
  // The trigger fires only when cover_relative_path is updated. Everything before that step runs
  // normally, so the failure comes at the moment the database should start to name the new cover.
  ASSERT_TRUE(lib.db().execute("CREATE TRIGGER refuse BEFORE UPDATE OF cover_relative_path ON publication "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  auto r = apply_cover_image(lib.state, "a", png_bytes(), "USER_CUSTOM");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), LibraryError::Kind::Database);
  EXPECT_EQ(lib.cover_of("a"), "library/h1/cover.png");
  // The old file must still hold its bytes: had it been removed before the update, the unchanged
  // row would now name a missing file.
  EXPECT_EQ(test::read_file(lib.folder("h1") / "cover.png"), "old");
}

TEST(cover_apply, a_cover_another_publication_names_survives) {
  CoverLibrary lib;
  // Same content under two file names: one folder, one embedded cover named by both.
  lib.add_book("a", "h1", "library/h1/cover.jpg");
  // The second book uses the asset of the first, so both live in folder h1 and name the same cover
  // file.
  lib.add_book("b", "h1", "library/h1/cover.jpg", "EMBEDDED", "asset-a");
  test::write_file(lib.folder("h1") / "cover.jpg", "shared");
  ASSERT_TRUE(apply_cover_image(lib.state, "a", png_bytes(), "USER_CUSTOM"));
  // Book "a" no longer needs the old cover but "b" still names it, so the removal has to look at
  // other publications and not only at the one being changed.
  EXPECT_EQ(test::read_file(lib.folder("h1") / "cover.jpg"), "shared");
  EXPECT_EQ(lib.cover_of("b"), "library/h1/cover.jpg");
}

TEST(cover_apply, user_cover_reads_regular_files_only) {
  CoverLibrary lib;
  lib.add_book("a", "h1", std::nullopt);
  const std::string webp = test::encode_webp(test::make_page(8, 8, {5, 5, 5}, {5, 5, 5}, 0, 0, 1, 1), true);
  const fs::path picked = lib.dir.path() / "picked.png";  // the name says PNG, the bytes say WebP
  test::write_file(picked, webp);
  auto r = apply_user_cover(lib.state, "a", picked);
  ASSERT_TRUE(r) << error_text(r.error());
  // The extension follows the bytes: the picked file is called .png but is stored as .webp.
  EXPECT_EQ(fs::path(*r).filename(), cover_name(webp, "webp"));
  EXPECT_EQ(lib.source_of("a"), "USER_CUSTOM");

  const fs::path link = lib.dir.path() / "link.png";
  // The link points to an image that was accepted a moment ago, so its refusal shows that links
  // are not followed.
  fs::create_symlink(picked, link);
  const fs::path empty = lib.dir.path() / "empty.png";
  test::write_file(empty, "");
  // A link, an empty file and a folder all get the same size message, while a missing path is
  // reported as an I/O error.
  for (const fs::path& p : {link, empty, lib.dir.path()}) {
    auto refused = apply_user_cover(lib.state, "a", p);
    ASSERT_FALSE(refused) << p;
    EXPECT_EQ(error_text(refused.error()), "归档内容超出安全限制：书籍封面大小无效") << p;
  }
  EXPECT_EQ(apply_user_cover(lib.state, "a", lib.dir.path() / "missing.png").error().kind(), LibraryError::Kind::Io);
}

// An EPUB whose package names a PNG cover.
void write_epub_with_cover(const fs::path& path, const std::string& png) {
  test::write_zip(path, {{"mimetype", "application/epub+zip", test::ZipEntrySpec::Kind::File, false},
                         {"META-INF/container.xml",
                          R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)"},
                         {"content.opf",
                          R"(<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata/><manifest><item id="c" href="c.png" media-type="image/png" properties="cover-image"/></manifest><spine/></package>)"},
                         {"c.png", png}});
}

TEST(cover_refresh, recreates_a_missing_embedded_cover_and_leaves_chosen_or_present_covers) {
  CoverLibrary lib;
  const std::string png = png_bytes({9, 9, 9});
  lib.add_book("gone", "h1", "library/h1/cover.png");   // file missing: re-extracted
  lib.add_book("none", "h2", std::nullopt);             // never had one: extracted
  lib.add_book("here", "h3", "library/h3/cover.png");   // file present: left alone
  lib.add_book("mine", "h4", "library/h4/cover-x.png", "USER_CUSTOM");  // the user's: not a candidate
  lib.add_book("bare", "h5", std::nullopt);             // EPUB without a cover: unchanged
  // The fourth book also gets an archive with an embedded cover. Without it, the missing cover.png
  // in h4 would prove nothing about the user's choice being respected.
  for (const char* f : {"h1", "h2", "h3", "h4"}) write_epub_with_cover(lib.folder(f) / "source.epub", png);
  // An archive with nothing but its mimetype entry has no package to read a cover from. The pass
  // must get over that and leave the publication as it was.
  test::write_zip(lib.folder("h5") / "source.epub", {{"mimetype", "application/epub+zip"}});
  test::write_file(lib.folder("h3") / "cover.png", "present");

  test::RecordingEvents app;
  refresh_covers_at_startup(app, lib.state);
  EXPECT_EQ(lib.cover_of("gone"), "library/h1/cover.png");
  EXPECT_EQ(test::read_file(lib.folder("h1") / "cover.png"), png);
  // An embedded cover is stored under the plain name "cover.png", unlike the hashed names given to
  // user and generated covers.
  EXPECT_EQ(lib.cover_of("none"), "library/h2/cover.png");
  // Filling in a cover at start-up is no edit, so updated_at keeps its marker.
  EXPECT_EQ(lib.updated_of("none"), "t0");
  EXPECT_EQ(test::read_file(lib.folder("h3") / "cover.png"), "present");
  EXPECT_FALSE(fs::exists(lib.folder("h4") / "cover.png"));
  EXPECT_EQ(lib.cover_of("bare"), "<null>");
  // Two covers were recreated, yet a single event is sent for the whole pass.
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].first, "reader-sync-changed");

  // Nothing left to do: no event.
  test::RecordingEvents quiet;
  // The book without a cover still has none, so this also shows that looking at it in vain does
  // not cause an event.
  refresh_covers_at_startup(quiet, lib.state);
  EXPECT_TRUE(quiet.events().empty());
}

TEST(cover_refresh, an_ending_process_stops_the_pass_before_its_next_candidate) {
  CoverLibrary lib;
  lib.add_book("a", "h1", std::nullopt);
  lib.add_book("b", "h2", std::nullopt);
  for (const char* f : {"h1", "h2"}) write_epub_with_cover(lib.folder(f) / "source.epub", png_bytes());

  std::stop_source ending;
  // The stop is requested before the pass begins, so not even the first book may be processed.
  ending.request_stop();
  test::RecordingEvents app;
  refresh_covers_at_startup(app, lib.state, ending.get_token());
  EXPECT_EQ(lib.cover_of("a"), "<null>");
  EXPECT_EQ(lib.cover_of("b"), "<null>");
  EXPECT_TRUE(app.events().empty());

  // Both books are refreshed once no stop is requested, which proves that they were real
  // candidates above. The temporary source is gone right after the call, so a stop can never be
  // requested through this token.
  EXPECT_EQ(refresh_missing_covers(lib.state, std::stop_source().get_token()), 2u);
}

// A cover whose own header declares more pixels than the windows may decode (declared 23,000 x 23,000 in a few
// bytes) is no cover; one of 6,000 x 9,000 is kept.
TEST(cover_refresh, leaves_out_a_cover_past_the_pixel_bound) {
  // Takes a small valid PNG and overwrites only the declared size. Neither the pixel data nor the
  // header's checksum is adjusted, so the outcome depends on what the header claims and not on
  // decoding the image.
  const auto png_of = [](std::uint32_t width, std::uint32_t height) {
    std::string bytes = png_bytes();
    // A PNG starts with an 8-byte signature, a 4-byte length and the 4-byte chunk type, so the
    // width is at offset 16 and the height at 20, both with the highest byte first. 23,000 is
    // 0x59D8 and is written as 00 00 59 D8.
    for (int i = 0; i < 4; ++i) {
      bytes[16 + i] = static_cast<char>((width >> (24 - 8 * i)) & 0xff);
      bytes[20 + i] = static_cast<char>((height >> (24 - 8 * i)) & 0xff);
    }
    return bytes;
  };
  CoverLibrary lib;
  lib.add_book("huge", "h1", std::nullopt);
  lib.add_book("tall", "h2", std::nullopt);
  // 23,000 x 23,000 is 529 million pixels and 6,000 x 9,000 is 54 million, so the bound has to lie
  // between the two.
  write_epub_with_cover(lib.folder("h1") / "source.epub", png_of(23000, 23000));
  write_epub_with_cover(lib.folder("h2") / "source.epub", png_of(6000, 9000));
  auto huge = refresh_publication_cover(lib.state, "huge", "EPUB", lib.folder("h1") / "source.epub");
  ASSERT_TRUE(huge);
  // An oversized cover is no error: the refresh succeeds and answers false, the same as when there
  // is nothing to do.
  EXPECT_FALSE(*huge);
  EXPECT_FALSE(fs::exists(lib.folder("h1") / "cover.png"));
  auto tall = refresh_publication_cover(lib.state, "tall", "EPUB", lib.folder("h2") / "source.epub");
  ASSERT_TRUE(tall && *tall);
}

// The refresh right after an import must not turn away an open of the same book: it claims the book for its cover
// alone, which an edit waits for and an open (or the book already in the reader) does not.
TEST(cover_refresh, leaves_the_book_open_to_the_reader_and_closed_to_edits) {
  CoverLibrary lib;
  lib.add_book("a", "h1", std::nullopt);
  write_epub_with_cover(lib.folder("h1") / "source.epub", png_bytes());
  {
    // The claim lasts until the end of this block. Leaving the block releases it, and only then
    // can the edit below get the book.
    auto cover = claim_publication_for_cover(lib.state, "a");
    ASSERT_TRUE(cover);
    // The cover claim must not appear among the publications being modified, yet an edit and a
    // second cover claim are both refused while it is held.
    EXPECT_FALSE(lib.state.modifying_publications->lock()->contains("a"));
    EXPECT_FALSE(claim_publications_for_edit(lib.state, {"a"}));
    EXPECT_FALSE(claim_publication_for_cover(lib.state, "a"));
  }
  EXPECT_TRUE(claim_publications_for_edit(lib.state, {"a"}));
  *lib.state.current_reader_publication->lock() = std::string("a");
  // The book is marked as open in the reader at this point, and the refresh still has to go
  // through.
  auto done = refresh_publication_cover(lib.state, "a", "EPUB", lib.folder("h1") / "source.epub");
  ASSERT_TRUE(done && *done);
  EXPECT_EQ(lib.source_of("a"), "EMBEDDED");
}

TEST(cover_refresh, skips_claimed_moved_and_vanished_candidates) {
  CoverLibrary lib;
  lib.add_book("a", "h1", std::nullopt);
  write_epub_with_cover(lib.folder("h1") / "source.epub", png_bytes());
  const fs::path managed = lib.folder("h1") / "source.epub";
  {
    auto claim = claim_publications_for_edit(lib.state, {"a"});
    ASSERT_TRUE(claim);
    // A book claimed for an edit makes the refresh fail with an error, whereas the outdated
    // candidates below are a successful "nothing done".
    EXPECT_FALSE(refresh_publication_cover(lib.state, "a", "EPUB", managed));
  }
  // The candidate names a file in h9 while the database has the book in h1. The refresh compares
  // the two again, so a cover is never written for a place the book has left.
  auto moved = refresh_publication_cover(lib.state, "a", "EPUB", lib.folder("h9") / "source.epub");
  ASSERT_TRUE(moved);
  EXPECT_FALSE(*moved);
  // A format that no longer matches the record is treated like a moved file: success, with nothing
  // changed.
  auto other_format = refresh_publication_cover(lib.state, "a", "MOBI", managed);
  ASSERT_TRUE(other_format);
  EXPECT_FALSE(*other_format);
  EXPECT_EQ(refresh_publication_cover(lib.state, "x", "EPUB", managed).error().kind(), LibraryError::Kind::MissingFile);
  // The same call as under the claim now succeeds, so neither the released claim nor the skipped
  // attempts left the book blocked.
  auto done = refresh_publication_cover(lib.state, "a", "EPUB", managed);
  ASSERT_TRUE(done && *done);
  EXPECT_EQ(lib.source_of("a"), "EMBEDDED");
}

// The commands through the dispatcher, with a grant check standing in for the shell's dialog grants.
struct CoverCommands {
  CoverLibrary lib;
  // Declared before the harness and read at each call, so a path added later in a test is granted
  // without rebuilding the registry.
  std::vector<fs::path> granted;
  test::Harness h{[this] {
    CommandRegistry r;
    add_cover_commands(r, [this](const fs::path& p) {
      return std::find(granted.begin(), granted.end(), p) != granted.end();
    });
    return r;
  }()};
  // The dispatcher is given the library's own state, so a claim taken directly on that state in a
  // test is also seen by the commands.
  CoverCommands() {
    h.dispatcher.managed().manage_state(lib.state);
    auto worker = new_reader_api_client();
    EXPECT_TRUE(worker);
    if (worker) h.dispatcher.managed().manage_worker(*worker);
  }
};

std::string bytes_json(const std::string& bytes) {
  boost::json::array a;
  // The loop variable must be unsigned: as a signed char, the 0xFF that starts a JPEG would be
  // written as -1 instead of 255.
  for (unsigned char c : bytes) a.push_back(c);
  return boost::json::serialize(a);
}

TEST(cover_commands, save_and_set_from_a_granted_path) {
  CoverCommands c;
  c.lib.add_book("a", "h1", std::nullopt);
  const std::string jpeg = test::encode_jpeg(test::make_page(8, 8, {1, 2, 3}, {1, 2, 3}, 0, 0, 1, 1));
  // The declared type is deliberately wrong. The bytes are a JPEG, and the stored name must end in
  // .jpg whatever the caller claims.
  auto saved = c.h.call("save_publication_cover", R"({"publicationId":"a","bytes":)" + bytes_json(jpeg) +
                                                      R"(,"mimeType":"image/png","coverSource":"USER_CUSTOM"})");
  ASSERT_TRUE(saved);
  ASSERT_TRUE(saved->ok) << saved->body;
  EXPECT_NE(saved->body.find(cover_name(jpeg, "jpg")), std::string::npos);

  // The single byte is no image either, so the message shows that the cover source is checked
  // before the bytes.
  auto bad_source = c.h.call("save_publication_cover", R"({"publicationId":"a","bytes":[1],"mimeType":"",)"
                                                       R"("coverSource":"EMBEDDED"})");
  ASSERT_TRUE(bad_source);
  EXPECT_FALSE(bad_source->ok);
  // Errors travel as JSON strings, so the quotation marks are part of the body.
  EXPECT_EQ(bad_source->body, "\"封面来源无效\"");

  const fs::path picked = c.lib.dir.path() / "picked.png";
  const std::string png = png_bytes();
  test::write_file(picked, png);
  // The path is serialised as JSON and not pasted in, because separators such as a backslash would
  // need escaping.
  const std::string args = R"({"publicationId":"a","path":)" + boost::json::serialize(boost::json::string(picked.string())) + "}";
  auto refused = c.h.call("set_publication_cover_from_path", args);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->body, std::string("\"") + COVER_PATH_NOT_GRANTED + "\"");
  // The refused call must leave the cover from the first command in place.
  EXPECT_EQ(c.lib.cover_of("a"), "library/h1/" + cover_name(jpeg, "jpg"));

  // Only the grant changes between the two calls; the arguments are the same, so the earlier
  // refusal was due to the missing grant.
  c.granted.push_back(picked);
  auto set = c.h.call("set_publication_cover_from_path", args);
  ASSERT_TRUE(set);
  ASSERT_TRUE(set->ok) << set->body;
  EXPECT_EQ(c.lib.cover_of("a"), "library/h1/" + cover_name(png, "png"));
  EXPECT_FALSE(fs::exists(c.lib.folder("h1") / cover_name(jpeg, "jpg")));
  // One announcement per stored cover; the refused calls announce nothing.
  const auto events = c.h.events.events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& [event, payload] : events) {
    EXPECT_EQ(event, "reader-publication-invalidated");
    EXPECT_EQ(payload, "\"a\"");
  }

  // A publication held by another operation is refused with the claim's text.
  auto claim = claim_publications_for_edit(c.lib.state, {"a"});
  ASSERT_TRUE(claim);
  // The path is still granted at this point, so it is the claim that stops the command.
  auto busy = c.h.call("set_publication_cover_from_path", args);
  ASSERT_TRUE(busy);
  EXPECT_FALSE(busy->ok);
}

}  // namespace
}  // namespace brelm
