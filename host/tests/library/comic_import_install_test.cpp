// Installing a downloaded comic folder (manifest and volume packages) as it lies: the record it writes, incomplete
// downloads, who owns the file name, the claim on the bound publication, and the page position map.
#include <gtest/gtest.h>

#include "library/comic_import.hpp"
#include "library/comic_import_support.hpp"
#include "formats/comic_manifest.hpp"
#include "formats/comic_package.hpp"
#include "library/comic_package_install.hpp"
#include "formats/comic_scan.hpp"
#include "db/comic_locator_relocation.hpp"
#include "platform/crypto.hpp"

namespace brelm {
namespace {

namespace fs = std::filesystem;

// The folder holds manifest.json and the packages under volumes/, while the volumes still point at
// the loose page files the packages were built from. Keeping both lets a test compare what the
// install derives from the manifest with what the pages themselves give.
struct Download {
  fs::path folder;
  ComicManifest manifest;
  std::vector<ComicSourceVolume> volumes;
};

// A download folder under "library" holding two packages of 3 and 2 pages, as the cloud download leaves it.
Download make_download(test::ComicRoot& root, const std::string& name) {
  Download d;
  fs::path a = root.comic_folder(name + "-a", 3, 10);
  fs::path b = root.comic_folder(name + "-b", 2, 120);
  for (const auto& folder : {a, b}) {
    ComicSourceVolume v{folder.filename().string(), {}};
    for (const auto& e : fs::directory_iterator(folder)) v.pages.push_back(e.path());
    // A directory iterator returns entries in no set order, so the pages are sorted to give the
    // packages and the fingerprint a fixed page order.
    std::sort(v.pages.begin(), v.pages.end());
    d.volumes.push_back(v);
  }
  d.folder = root.library() / (".download-" + name);
  auto manifest = build_comic_volumes(d.folder, "Cloud Comic", d.volumes);
  EXPECT_TRUE(manifest);
  d.manifest = *manifest;
  test::write_file(d.folder / "manifest.json", comic_manifest_bytes(d.manifest));
  return d;
}

// Success becomes a fixed text, so comparing with an expected error also fails readably when the
// install goes through.
std::string message(const LibraryResult<PublicationSummary>& r) {
  return r ? std::string("(installed)") : library_error_message(r.error());
}

TEST(comic_install, a_complete_download_becomes_a_publication_in_place) {
  test::ComicRoot root;
  Download d = make_download(root, "x");
  auto installed = install_comic_packages(root.state, d.folder, "Cloud Comic.cbz", std::nullopt, {});
  ASSERT_TRUE(installed) << message(installed);
  EXPECT_EQ(installed->format, "DIR");
  EXPECT_EQ(installed->title, "Cloud Comic");
  // The pages of both packages together, 3 + 2.
  EXPECT_EQ(installed->page_count, 5u);
  EXPECT_EQ(installed->source_path, d.folder / "manifest.json");
  // The asset's hash is taken over the bytes of manifest.json, but its size below is the sum of
  // the two packages and leaves the manifest out.
  EXPECT_EQ(root.text("SELECT content_hash FROM asset"), sha256_hex(test::read_file(d.folder / "manifest.json")));
  EXPECT_EQ(root.count("SELECT size_bytes FROM asset"),
            static_cast<std::int64_t>(d.manifest.packages[0].size_bytes + d.manifest.packages[1].size_bytes));
  for (int i = 0; i < 2; ++i) {
    // The stored path still names the .download-x folder, which shows that the packages were not
    // moved or renamed. Volume order follows the manifest's package order.
    std::string path = root.text("SELECT relative_path FROM comic_volume WHERE volume_index = " + std::to_string(i));
    EXPECT_EQ(path, "library/.download-x/volumes/" + d.manifest.packages[i].sha256 + ".cbz");
  }
  // The fingerprint from the manifest equals the one a local import reads from the page files.
  EXPECT_EQ(root.text("SELECT content_fingerprint FROM publication"), *comic_fingerprint(d.volumes));
  EXPECT_EQ(root.text("SELECT source_file_name FROM publication"), "Cloud Comic.cbz");
}

TEST(comic_install, incomplete_downloads_write_nothing) {
  test::ComicRoot root;
  Download d = make_download(root, "x");
  fs::path second = d.folder / "volumes" / (d.manifest.packages[1].sha256 + ".cbz");
  std::string bytes = test::read_file(second);

  // One byte less under an unchanged name: the file's presence alone must not pass for a complete
  // download.
  fs::resize_file(second, bytes.size() - 1);
  auto short_package = install_comic_packages(root.state, d.folder, "c.cbz", std::nullopt, {});
  EXPECT_EQ(message(short_package), DOWNLOAD_INCOMPLETE);
  fs::remove(second);
  auto missing = install_comic_packages(root.state, d.folder, "c.cbz", std::nullopt, {});
  EXPECT_EQ(message(missing), DOWNLOAD_INCOMPLETE);
  EXPECT_EQ(root.count("SELECT COUNT(*) FROM publication"), 0);
  EXPECT_TRUE(fs::is_regular_file(d.folder / "manifest.json"));  // left for the caller to retry or delete
}

// The local import of a folder called Cloud Comic already holds that file name. An install under
// the same name is refused without a bound id or with a different one, and replaces the
// publication when the bound id is its own.
TEST(comic_install, the_file_name_belongs_to_the_bound_publication_only) {
  test::ComicRoot root;
  auto local = import_comic(root.state, root.comic_folder("Cloud Comic", 1), {}, {});
  ASSERT_TRUE(local);
  const std::string local_id = local->publication->id;
  Download d = make_download(root, "x");

  for (const std::optional<std::string>& bound : {std::optional<std::string>(), std::optional<std::string>("other")}) {
    auto refused = install_comic_packages(root.state, d.folder, "Cloud Comic", bound, {});
    EXPECT_EQ(message(refused), OWNERSHIP_CONFLICT);
  }
  EXPECT_EQ(root.count("SELECT COUNT(*) FROM publication"), 1);

  // The bound copy open in the reader refuses the claim.
  *root.state.current_reader_publication->lock() = local_id;
  ComicImportServices services;
  std::optional<NewPublication> seen;
  bool same_book = false;
  // The hook only records its arguments and reports success, so the checks below see the record
  // the install hands over, not a changed row.
  services.update_reimported_publication = [&](WriteTransaction&, const AppState&, const NewPublication& p,
                                                bool same) {
    seen = p;
    same_book = same;
    return LibraryResult<void>();
  };
  auto busy = install_comic_packages(root.state, d.folder, "Cloud Comic", local_id, services);
  EXPECT_FALSE(busy);
  // The refusal has to come before the update hook runs, so nothing has been recorded yet.
  EXPECT_FALSE(seen);
  // The reader must let go of the publication first, or the next install would be refused in the
  // same way.
  root.state.current_reader_publication->lock()->reset();

  auto replaced = install_comic_packages(root.state, d.folder, "Cloud Comic", local_id, services);
  ASSERT_TRUE(replaced) << message(replaced);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->id, local_id);
  EXPECT_EQ(seen->created_at, local->publication->created_at);
  // The flag is true although the local copy has one page and the download five, so it does not
  // mean equal page counts.
  EXPECT_TRUE(same_book);
  EXPECT_EQ(seen->comic_volumes.size(), 2u);
}

TEST(comic_install, a_bound_id_without_the_name_gives_a_new_publication) {
  test::ComicRoot root;
  Download d = make_download(root, "x");
  auto installed = install_comic_packages(root.state, d.folder, "Cloud Comic", std::string("bound-elsewhere"), {});
  ASSERT_TRUE(installed) << message(installed);
  // No publication holds this file name, so there is nothing to replace, and the bound id is not
  // reused for the new record.
  EXPECT_NE(installed->id, "bound-elsewhere");
  EXPECT_TRUE(root.state.modifying_publications->lock()->empty());  // the claim went with the call
}

TEST(comic_install, a_folder_outside_the_data_root_is_a_missing_file) {
  test::ComicRoot root;
  Download d = make_download(root, "x");
  fs::path outside = root.dir / "elsewhere";
  // The whole download moves, manifest and packages included, so its location is the only thing
  // that can cause the error.
  fs::rename(d.folder, outside);
  auto r = install_comic_packages(root.state, outside, "Cloud Comic", std::nullopt, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), LibraryError::Kind::MissingFile);
}

TEST(comic_install, page_positions_keep_only_digests_found_once) {
  auto page = [](char c) { return ComicPage{"p", std::string(64, c), 1, 1, 1}; };
  // Positions start at 0 and run on across packages: a is 0, b is 1, the second a is 2 and c is 3.
  // The repeated digest a is dropped because it could mean either page, yet both its pages still
  // count, which is why c maps to 3.
  std::vector<ComicPackage> packages{{"v1", "s1", 1, {page('a'), page('b')}}, {"v2", "s2", 1, {page('a'), page('c')}}};
  auto found = map_comic_page_positions(packages);
  // Copied into an ordered map so that the comparison does not depend on the order of the returned
  // entries.
  std::map<std::string, std::uint64_t> map(found.begin(), found.end());
  std::map<std::string, std::uint64_t> expected{{std::string(64, 'b'), 1}, {std::string(64, 'c'), 3}};
  EXPECT_EQ(map, expected);
}

}  // namespace
}  // namespace brelm
