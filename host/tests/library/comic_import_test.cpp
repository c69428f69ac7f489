// The comic import end to end on a real migrated library: folders, CBZ and RAR archives become volume packages in
// library/<content hash>; same-name conflicts, overwrites, repairs, shared folders, history answers, EPUB handed to
// the book import, and what a failed commit leaves behind.
#include <gtest/gtest.h>

#include "formats/comic_manifest.hpp"
#include "formats/comic_scan.hpp"
#include "library/comic_import.hpp"
#include "library/comic_import_support.hpp"
#include "platform/crypto.hpp"
#include "support/archive_fixture.hpp"
#include "support/rar_fixture.hpp"

namespace brelm {
namespace {

namespace fs = std::filesystem;
using Kind = ComicImportOutcome::Kind;

// Reports a refused import with its message and carries on with an empty outcome. The check is an
// EXPECT because gtest's fatal ASSERT macros cannot be used in a function that returns a value, so
// tests check the kind or the publication themselves before relying on the contents.
ComicImportOutcome imported(const LibraryResult<ComicImportOutcome>& r) {
  EXPECT_TRUE(r) << (r ? "" : library_error_message(r.error()));
  return r ? *r : ComicImportOutcome{};
}

// Staging folders are recognised by their ".tmp" name prefix alone. A changed prefix in the import
// would make the leftover checks below pass without checking anything.
bool has_staging(const std::set<std::string>& names) {
  for (const auto& n : names)
    if (n.starts_with(".tmp")) return true;
  return false;
}

TEST(comic_import, folder_becomes_packages_manifest_cover_and_record) {
  test::ComicRoot root;
  // The surrounding spaces and the bracketed note are there to be cut: "  Sample (Digital) " has
  // to end up as the title "Sample". The three pages get the shades 10, 20 and 30, so no two page
  // files are equal.
  fs::path source = root.comic_folder("  Sample (Digital) ", 3);
  auto out = imported(import_comic(root.state, source, {}, {}));
  ASSERT_EQ(out.kind, Kind::Imported);
  const PublicationSummary& p = *out.publication;
  EXPECT_EQ(p.kind, "comic");
  EXPECT_EQ(p.format, "DIR");
  EXPECT_EQ(p.title, "Sample");
  EXPECT_EQ(p.page_count, 3u);
  EXPECT_EQ(p.cover_source, "COMIC_FIRST_PAGE");

  // The recorded source path is the managed manifest inside the library, not the folder that was
  // picked, so the volume folder is reached through its parent.
  fs::path manifest_path = p.source_path;
  EXPECT_EQ(manifest_path.filename(), "manifest.json");
  fs::path folder = manifest_path.parent_path();
  // The folder name is the SHA-256 of the manifest's exact bytes. Anything that rewrites a
  // manifest in place, even its whitespace, would break the match between folder and content.
  std::string manifest_bytes = test::read_file(manifest_path);
  EXPECT_EQ(folder.filename().string(), sha256_hex(manifest_bytes));  // content-addressed
  // The cover is a byte-for-byte copy of the first page, not a re-encoded image, which is why
  // plain file contents can be compared.
  EXPECT_EQ(test::read_file(folder / "cover.png"), test::read_file(source / "page01.png"));
  auto manifest = read_comic_manifest(manifest_path);
  ASSERT_TRUE(manifest);
  // The pages lie directly in the source folder with no subfolders, so they form one package,
  // whose file name is the digest the manifest records for it.
  ASSERT_EQ(manifest->packages.size(), 1u);
  EXPECT_EQ(manifest->title, "Sample");
  EXPECT_TRUE(fs::is_regular_file(folder / "volumes" / (manifest->packages[0].sha256 + ".cbz")));

  // The fingerprint taken from the build's digests equals one read from the page files themselves.
  std::uint64_t visits = 0;
  // This scan gets a work folder of its own outside the library, so it cannot disturb the staging
  // check at the end of the test.
  auto scanned = scan_comic_source(source, root.dir / "scan", 0, visits);
  ASSERT_TRUE(scanned);
  EXPECT_EQ(root.text("SELECT content_fingerprint FROM publication"), *comic_fingerprint(*scanned));
  EXPECT_EQ(root.count("SELECT fingerprint_version FROM publication"), 1);
  // Stored paths are relative to the data root and written with forward slashes, so they begin
  // with "library/" and hold no trace of where the root lies.
  EXPECT_EQ(root.text("SELECT relative_path FROM comic_volume"),
            "library/" + folder.filename().string() + "/volumes/" + manifest->packages[0].sha256 + ".cbz");
  EXPECT_EQ(root.text("SELECT a.mime_type FROM asset a JOIN publication p ON p.source_asset_id = a.id"),
            COMIC_DIRECTORY_MIME);
  EXPECT_FALSE(has_staging(root.library_entries()));
}

TEST(comic_import, archives_import_end_to_end) {
  struct Case {
    std::string name;
    std::string title;
    void (*write)(const fs::path&, const std::string&, const std::string&);
  };
  // The extensions vary on purpose: the upper-case ".CBR" must be dropped from the title just like
  // the lower-case ones, and "Vol 3 (2020).rar" must lose both its extension and its bracketed
  // year to become "Vol 3".
  const Case cases[] = {
      {"Vol 1.cbz", "Vol 1",
       [](const fs::path& p, const std::string& a, const std::string& b) {
         test::write_zip(p, {{"p1.png", a}, {"p2.png", b}});
       }},
      {"Vol 2.CBR", "Vol 2",
       [](const fs::path& p, const std::string& a, const std::string& b) {
         test::write_rar5(p, {{"p1.png", a}, {"p2.png", b}});
       }},
      {"Vol 3 (2020).rar", "Vol 3",
       [](const fs::path& p, const std::string& a, const std::string& b) {
         test::write_rar4(p, {{"p1.png", a}, {"p2.png", b}});
       }},
  };
  test::ComicRoot root;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path archive = root.dir / "sources" / c.name;
    fs::create_directories(archive.parent_path());
    // Each archive gets the same two pages. Only the names differ, and that is enough for three
    // separate imports without a conflict.
    c.write(archive, test::comic_png(30), test::comic_png(60));
    auto out = imported(import_comic(root.state, archive, {}, {}));
    ASSERT_EQ(out.kind, Kind::Imported);
    EXPECT_EQ(out.publication->title, c.title);  // the archive's extension is no part of the title
    EXPECT_EQ(out.publication->page_count, 2u);
    EXPECT_EQ(out.publication->source_file_name, c.name);  // the file name keeps it
  }
  // A folder is no archive: a name that looks like one stays whole.
  auto folder = imported(import_comic(root.state, root.comic_folder("Scans.cbz", 2), {}, {}));
  ASSERT_EQ(folder.kind, Kind::Imported);
  EXPECT_EQ(folder.publication->title, "Scans.cbz");
  // Three archives and one folder make four publications, and each of them brought exactly one
  // volume.
  EXPECT_EQ(root.count("SELECT COUNT(*) FROM publication"), 4);
  EXPECT_EQ(root.count("SELECT COUNT(*) FROM comic_volume"), 4);
  EXPECT_FALSE(has_staging(root.library_entries()));
}

TEST(comic_import, same_name_again_is_a_conflict_that_changes_nothing) {
  test::ComicRoot root;
  fs::path source = root.comic_folder("Sample", 2);
  auto first = imported(import_comic(root.state, source, {}, {}));
  // The snapshot is taken after the first import, so comparing it later shows that the second one
  // neither added nor removed a folder.
  auto entries = root.library_entries();
  // Nothing in the source has changed, yet the answer is a conflict and not a silent success:
  // without the overwrite option a name already in use goes back to the caller, together with the
  // publication that holds it.
  auto second = imported(import_comic(root.state, source, {}, {}));
  ASSERT_EQ(second.kind, Kind::Conflict);
  EXPECT_EQ(second.publication->id, first.publication->id);
  EXPECT_EQ(root.library_entries(), entries);
  EXPECT_EQ(root.count("SELECT COUNT(*) FROM publication"), 1);
}

TEST(comic_import, overwrite_hands_the_replacement_to_the_update_with_the_same_id) {
  test::ComicRoot root;
  fs::path source = root.comic_folder("Sample", 2);
  auto first = imported(import_comic(root.state, source, {}, {}));
  std::string first_volume = root.text("SELECT id FROM comic_volume");
  // A third page under the same folder name keeps the name match but changes the manifest, so the
  // replacement has another content hash and three pages instead of two.
  test::write_file(source / "page03.png", test::comic_png(200));

  ComicImportOptions options;
  options.overwrite_existing = true;
  options.same_book = false;
  // No update wired: nothing is moved or written.
  auto entries = root.library_entries();
  auto refused = import_comic(root.state, source, options, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(root.library_entries(), entries);

  std::optional<NewPublication> seen;
  // Both flags start at the opposite of what is expected later, so the checks can only pass if the
  // two callbacks really ran.
  bool same_book = true, cleaned = false;
  ComicImportServices services;
  services.update_reimported_publication = [&](WriteTransaction&, const AppState&, const NewPublication& p,
                                                bool same) {
    seen = p;
    same_book = same;
    return LibraryResult<void>();
  };
  // The cleanup receives the replaced publication first and its successor second; comparing the id
  // of the first shows that the old one was handed over.
  services.cleanup_replaced_publication = [&](const AppState&, const PublicationSummary& old,
                                              const PublicationSummary&) { cleaned = old.id == first.publication->id; };
  auto out = imported(import_comic(root.state, source, options, services));
  ASSERT_EQ(out.kind, Kind::Imported);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->id, first.publication->id);
  // An overwrite keeps the publication's identity, both id and creation time, while its volumes
  // get new ids.
  EXPECT_EQ(seen->created_at, first.publication->created_at);
  EXPECT_EQ(seen->page_count, 3u);
  ASSERT_EQ(seen->comic_volumes.size(), 1u);
  EXPECT_NE(seen->comic_volumes[0].id, first_volume);
  EXPECT_FALSE(same_book);
  EXPECT_TRUE(cleaned);
  // The new content has its own folder with its manifest in place.
  EXPECT_TRUE(fs::is_regular_file(root.state.data_root / seen->managed_relative_path));
  // Because the recording callback changed nothing, the hash read from the database is still the
  // old one, and the replacement must differ from it.
  EXPECT_NE(seen->content_hash, root.text("SELECT content_hash FROM asset"));
}

TEST(comic_import, replaced_custom_cover_is_carried_with_its_source) {
  test::ComicRoot root;
  fs::path source = root.comic_folder("Sample", 2);
  auto first = imported(import_comic(root.state, source, {}, {}));
  fs::path old_folder = fs::path(first.publication->source_path).parent_path();
  // A cover chosen by the user is imitated by hand: a file of shade 99 beside the manifest, and a
  // publication row that names it as USER_CUSTOM.
  test::write_file(old_folder / "cover-2.png", test::comic_png(99));
  root.exec("UPDATE publication SET cover_relative_path = 'library/" + old_folder.filename().string() +
            "/cover-2.png', cover_source = 'USER_CUSTOM'");
  // The extra page changes the content hash, so the replacement belongs in a different folder from
  // the one that holds the user's cover.
  test::write_file(source / "page03.png", test::comic_png(201));

  std::optional<NewPublication> seen;
  ComicImportServices services;
  services.update_reimported_publication = [&](WriteTransaction&, const AppState&, const NewPublication& p,
                                                bool) {
    seen = p;
    return LibraryResult<void>();
  };
  ComicImportOptions options;
  options.overwrite_existing = true;
  ASSERT_TRUE(imported(import_comic(root.state, source, options, services)).publication);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->cover_source, "USER_CUSTOM");
  ASSERT_TRUE(seen->cover_relative_path);
  // Only the end of the path is compared because the folder part is a hash. Reading the file
  // through the new path then proves that the image really exists where the replacement says it
  // does.
  EXPECT_TRUE(seen->cover_relative_path->ends_with("/cover-2.png"));
  EXPECT_EQ(test::read_file(root.state.data_root / *seen->cover_relative_path), test::comic_png(99));
}

TEST(comic_import, identical_manifests_share_one_folder_and_another_title_gets_its_own) {
  test::ComicRoot root;
  // Volume titles come from the subfolders, so only the source's own name differs.
  root.comic_folder("Sample (1)/Vol 1", 2);
  // "Sample (1)" and "Sample (2)" both shorten to the title "Sample" and hold equal pages, so
  // their manifests are the same bytes. The file names still differ, which keeps the second import
  // from being a name conflict.
  root.comic_folder("Sample (2)/Vol 1", 2);
  root.comic_folder("Other/Vol 1", 2);
  auto a = imported(import_comic(root.state, root.dir / "sources" / "Sample (1)", {}, {}));
  fs::path folder = fs::path(a.publication->source_path).parent_path();
  // Taking the first directory entry relies on there being a package in the folder; the single
  // subfolder "Vol 1" provides exactly one.
  auto package = *fs::directory_iterator(folder / "volumes");
  auto package_time = fs::last_write_time(package.path());

  auto b = imported(import_comic(root.state, root.dir / "sources" / "Sample (2)", {}, {}));
  ASSERT_EQ(b.kind, Kind::Imported);
  EXPECT_NE(b.publication->id, a.publication->id);
  EXPECT_EQ(b.publication->source_path, a.publication->source_path);
  EXPECT_EQ(fs::last_write_time(package.path()), package_time);  // the package in place stayed
  // Two publications now point at one stored asset, so removing the files of one of them would
  // take them from the other as well.
  EXPECT_EQ(root.count("SELECT COUNT(*) FROM asset"), 1);

  auto c = imported(import_comic(root.state, root.dir / "sources" / "Other", {}, {}));
  EXPECT_NE(fs::path(c.publication->source_path).parent_path(), folder);
  // The fingerprint covers the pages and not the title: three publications in two folders still
  // yield a single distinct value.
  EXPECT_EQ(root.count("SELECT COUNT(DISTINCT content_fingerprint) FROM publication"), 1);
}

TEST(comic_import, missing_files_with_the_same_content_are_repaired_without_overwrite) {
  test::ComicRoot root;
  fs::path source = root.comic_folder("Sample", 2);
  auto first = imported(import_comic(root.state, source, {}, {}));
  // Both halves of a lost file are imitated, the folder gone from disk and the asset marked
  // unavailable. With the files in place, the same import would end as a conflict.
  fs::remove_all(fs::path(first.publication->source_path).parent_path());
  root.exec("UPDATE asset SET state = 'unavailable'");

  std::optional<NewPublication> seen;
  ComicImportServices services;
  services.update_reimported_publication = [&](WriteTransaction&, const AppState&, const NewPublication& p,
                                                bool) {
    seen = p;
    return LibraryResult<void>();
  };
  // The options are left at their defaults, yet the import goes through the update callback and
  // keeps the id, since it puts back the same content instead of replacing it.
  auto out = imported(import_comic(root.state, source, {}, services));
  ASSERT_EQ(out.kind, Kind::Imported);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->id, first.publication->id);
  // The first import's path is valid again without any change to the row, because equal content
  // leads to the same hash and so to the same folder.
  EXPECT_TRUE(fs::is_regular_file(first.publication->source_path));  // back in place
}

TEST(comic_import, a_restore_id_without_a_matching_history_is_refused) {
  test::ComicRoot root;
  ComicImportOptions options;
  // The history table is empty here, so the id cannot match. The import must stop instead of
  // falling back to a plain new publication.
  options.restore_history_id = "gone";
  auto out = import_comic(root.state, root.comic_folder("Sample", 1), options, {});
  ASSERT_FALSE(out);
  EXPECT_EQ(library_error_message(out.error()), HISTORY_CHANGED);
  EXPECT_EQ(root.count("SELECT COUNT(*) FROM publication"), 0);
  EXPECT_FALSE(has_staging(root.library_entries()));
}

TEST(comic_import, deleted_history_is_restored_by_content_and_asked_about_by_name) {
  // The content hash the import will produce, learnt from the same source in another library.
  std::string hash;
  {
    test::ComicRoot other;
    auto first = imported(import_comic(other.state, other.comic_folder("Sample", 2), {}, {}));
    // The hash is the name of the managed folder. It can be learnt in another library because the
    // manifest does not depend on where the data root lies.
    hash = fs::path(first.publication->source_path).parent_path().filename().string();
  }
  test::ComicRoot root;
  // The two rows can each be found in one way only: the first has the content hash but no file
  // name, the second has a hash that matches nothing and the file name key "named" in lower case.
  root.exec("INSERT INTO reader_deleted_publication_history (publication_id, publication_type, format, title, "
            "content_hash, deleted_at) VALUES ('by-hash', 'comic', 'DIR', 'Sample', '" + hash + "', "
            "'2026-01-01T00:00:00Z');"
            "INSERT INTO reader_deleted_publication_history (publication_id, publication_type, format, title, "
            "content_hash, progress_locator_json, deleted_at, source_file_name, source_file_name_key) VALUES "
            "('by-name', 'comic', 'DIR', 'Named', 'ffff', '{}', '2026-01-02T00:00:00Z', 'Named', 'named')");
  std::vector<std::string> merged;
  ComicImportServices services;
  services.merge_deleted_history = [&](WriteTransaction&, const std::string& id) {
    merged.push_back(id);
    return LibraryResult<void>();
  };

  auto restored = imported(import_comic(root.state, root.comic_folder("Sample", 2), {}, services));
  ASSERT_EQ(restored.kind, Kind::Imported);
  EXPECT_EQ(restored.publication->id, "by-hash");  // silently, under the deleted publication's id

  // Starting at shade 150 gives pages that differ from those of "Sample", so only the file name
  // can lead to a history entry.
  fs::path named = root.comic_folder("Named", 2, 150);
  auto asked = imported(import_comic(root.state, named, {}, services));
  ASSERT_EQ(asked.kind, Kind::HistoryConflict);
  EXPECT_EQ(asked.history_candidate->publication_id, "by-name");
  EXPECT_EQ(asked.history_candidate->match_kind, "FILE_NAME");
  // Asking the user records nothing: the one publication counted is the restored "by-hash".
  EXPECT_EQ(root.count("SELECT COUNT(*) FROM publication"), 1);

  ComicImportOptions wrong;
  // This id exists in the history but belongs to other content. A restore id is accepted only if
  // it is the match for the source being imported.
  wrong.restore_history_id = "by-hash";
  auto stale = import_comic(root.state, named, wrong, services);
  ASSERT_FALSE(stale);
  EXPECT_EQ(library_error_message(stale.error()), HISTORY_CHANGED);

  ComicImportOptions chosen;
  chosen.restore_history_id = "by-name";
  auto chosen_out = imported(import_comic(root.state, named, chosen, services));
  ASSERT_EQ(chosen_out.kind, Kind::Imported);
  EXPECT_EQ(chosen_out.publication->id, "by-name");
  // The exact list also shows that the question and the stale answer merged nothing; only the two
  // completed imports did.
  EXPECT_EQ(merged, (std::vector<std::string>{"by-hash", "by-name"}));
}

TEST(comic_import, a_failing_history_merge_records_nothing) {
  std::string hash;
  {
    test::ComicRoot other;
    auto first = imported(import_comic(other.state, other.comic_folder("Sample", 2), {}, {}));
    hash = fs::path(first.publication->source_path).parent_path().filename().string();
  }
  test::ComicRoot root;
  root.exec("INSERT INTO reader_deleted_publication_history (publication_id, publication_type, format, title, "
            "content_hash, deleted_at) VALUES ('by-hash', 'comic', 'DIR', 'Sample', '" + hash + "', "
            "'2026-01-01T00:00:00Z')");
  ComicImportServices services;
  // The merge runs inside the import's write transaction, so its error must undo every row the
  // import has written so far.
  services.merge_deleted_history = [](WriteTransaction&, const std::string&) -> LibraryResult<void> {
    return LibraryError::database("disk I/O error");
  };
  auto out = import_comic(root.state, root.comic_folder("Sample", 2), {}, services);
  ASSERT_FALSE(out);
  EXPECT_EQ(library_error_message(out.error()), "数据库操作失败：disk I/O error");
  for (const char* table : {"publication", "asset", "comic_volume", "reader_entity_ownership"})
    EXPECT_EQ(root.count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  // The deleted publication's history survives the failure, so a later import of the same source
  // can still restore it.
  EXPECT_EQ(root.count("SELECT COUNT(*) FROM reader_deleted_publication_history"), 1);
  EXPECT_EQ(root.library_entries(), std::set<std::string>());
}

TEST(comic_import, epub_and_pdf_go_to_the_book_import) {
  test::ComicRoot root;
  fs::path epub = root.dir / "sources" / "Book.epub";
  // The bytes are no EPUB at all, so the hand-over can only be decided by the file name, before
  // anything is opened.
  test::write_file(epub, "not read here");
  EXPECT_FALSE(import_comic(root.state, epub, {}, {}));  // no book import wired

  fs::path handed;
  ComicImportServices services;
  services.import_book_as_comic = [&](const fs::path& p, const ComicImportOptions&) {
    handed = p;
    PublicationSummary s;
    s.kind = "comic";
    s.format = "EPUB";
    return LibraryResult<ComicImportOutcome>(ComicImportOutcome{Kind::Imported, s, std::nullopt});
  };
  auto out = imported(import_comic(root.state, epub, {}, services));
  EXPECT_EQ(handed, epub);
  EXPECT_EQ(out.publication->format, "EPUB");
  // The comic import must leave the library alone when it hands a file over; storing it is left to
  // the callback.
  EXPECT_TRUE(root.library_entries().empty());
}

TEST(comic_import, a_failed_commit_removes_only_a_folder_it_created) {
  test::ComicRoot root;
  root.comic_folder("Sample (1)/Vol 1", 2);
  root.comic_folder("Sample (2)/Vol 1", 2);
  auto first = imported(import_comic(root.state, root.dir / "sources" / "Sample (1)", {}, {}));
  fs::path shared = fs::path(first.publication->source_path).parent_path();
  // The table is dropped only after the first import has succeeded, so its folder is already
  // complete and in use when the later failures happen.
  root.exec("DROP TABLE comic_volume");  // every later record write fails

  auto entries = root.library_entries();
  // The second source leads to the folder the first publication uses. Cleaning up by path alone,
  // without knowing who created the folder, would destroy the files of a publication that is still
  // recorded.
  EXPECT_FALSE(import_comic(root.state, root.dir / "sources" / "Sample (2)", {}, {}));  // same content, same folder
  EXPECT_TRUE(fs::is_regular_file(first.publication->source_path));
  EXPECT_FALSE(fs::is_empty(shared / "volumes"));
  // The shades 100 and 110 give new content, so this import creates a folder of its own and has to
  // remove it again.
  EXPECT_FALSE(import_comic(root.state, root.comic_folder("Fresh", 2, 100), {}, {}));
  EXPECT_EQ(root.library_entries(), entries);  // the new folder and the staging folders are gone
}

TEST(comic_import, scan_failures_leave_nothing) {
  test::ComicRoot root;
  fs::create_directories(root.dir / "sources" / "Empty");
  // The folder holds a file but no page image, which must count as empty and not as a comic
  // without pages.
  test::write_file(root.dir / "sources" / "Empty" / "notes.txt", "x");
  EXPECT_FALSE(import_comic(root.state, root.dir / "sources" / "Empty", {}, {}));
  EXPECT_FALSE(import_comic(root.state, root.dir / "sources" / "missing", {}, {}));
  // The listing ignores directory errors, so this also holds if the library folder was never
  // created.
  EXPECT_TRUE(root.library_entries().empty());
}

TEST(comic_import, title_rule) {
  // Full-width brackets count like ASCII ones, and an unclosed one still cuts, so "A (b（c" becomes
  // "A". A bracket at the very start is kept, since "(Set) Vol 1" would otherwise lose its name.
  // Extensions stay: dropping them is up to the archive import.
  const std::pair<std::string, std::string> cases[] = {
      {"Sample (2020)", "Sample"},     {"  Sample (Digital) ", "Sample"},
      {"Vol 1.cbz", "Vol 1.cbz"},      {"(Set) Vol 1", "(Set) Vol 1"},
      {"漫画（全彩）(x)", "漫画"},     {"A (b（c", "A"},
  };
  for (const auto& [name, title] : cases) EXPECT_EQ(clean_comic_title(name), title) << name;
}

}  // namespace
}  // namespace brelm
