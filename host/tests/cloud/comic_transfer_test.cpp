// Comics that travel as volume packages, against the loopback reader-account server: a comic's packages go up
// each in its own session, the package set is committed and the comic's cover follows; a cloud comic is installed
// package by package, an intact package already on disk is not fetched again, and the free-space headroom is
// checked before a package.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <thread>

#include "app/import_wiring.hpp"
#include "cloud/comic_install.hpp"
#include "cloud/transfer_files.hpp"
#include "cloud/transfer_runs.hpp"
#include "cloud/upload_runner.hpp"
#include "cloud_fixture.hpp"
#include "formats/comic_manifest.hpp"
#include "formats/comic_package.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/images.hpp"
#include "reader_api/reader_api_server.hpp"

namespace brelm {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using test::ACCOUNT;

// What a test keeps of a built comic: the exact manifest text next to its structured form. The
// text matters because its SHA-256 serves as the comic's content hash in the catalogue, asset,
// binding and task rows; one byte more or less would give another hash.
struct Comic {
  std::string manifest_text;
  ComicManifest manifest;
  fs::path folder;  // holds manifest.json and volumes/
};

// Sets up the same small comic from either side: seed_cloud_comic puts it on the loopback server
// for downloads, local_comic_upload puts it in the library for uploads. Both also insert the
// running task row, so a test only has to call the runner and look at the task, the files and the
// server's request log.
class comic_transfer : public test::CloudTest {
 protected:
  void SetUp() override {
    // The tests count logged requests, so each one has to start from an empty log.
    server().control("reset");
    wire_import_services();  // the installed comic gets the running app's import neighbours
  }
  // The free-space override is set through a free function and would outlive the fixture object;
  // clearing it keeps one test's figure from deciding another test's downloads.
  void TearDown() override { set_package_free_space_for_tests(std::nullopt); }
  test::ReaderApiServer& server() { return test::reader_api_server(); }

  std::vector<json::object> requests(std::string_view prefix, std::string_view method = "") {
    return server().requests_under(prefix, method);
  }

  // A comic of two volumes (two and one pages) built in `staging`.
  Comic make_comic(const fs::path& staging, std::uint8_t shade = 0) {
    std::vector<ComicSourceVolume> volumes;
    // The shade is part of the folder name, so two comics built with different shades in one test
    // do not overwrite each other's source pages.
    const fs::path pages = state().data_root.parent_path() / ("pages-" + std::to_string(shade));
    for (int v = 0; v < 2; ++v) {
      ComicSourceVolume volume{"Volume " + std::to_string(v + 1), {}};
      // Volume 0 gets 2 - 0 = 2 pages and volume 1 gets 2 - 1 = 1. The second package is therefore
      // the smaller one, which the headroom test relies on.
      for (int p = 0; p < 2 - v; ++p) {
        // Each page is one flat value: 0, 10 and 40 for shade 0, and 100, 110 and 140 for shade
        // 100. No two pages are alike, so packages named by their hash stay distinct within a
        // comic and between the two shades.
        Image image{6, 4, 3, std::vector<std::uint8_t>(6 * 4 * 3, static_cast<std::uint8_t>(shade + 40 * v + 10 * p))};
        auto png = encode_png(image, PngEffort::Fast);
        EXPECT_TRUE(png);
        const fs::path file = pages / ("v" + std::to_string(v)) / ("page" + std::to_string(p) + ".png");
        fs::create_directories(file.parent_path());
        EXPECT_TRUE(write_file_atomic(file, *png));
        volume.pages.push_back(file);
      }
      volumes.push_back(volume);
    }
    auto manifest = build_comic_volumes(staging, "Cloud Comic", volumes);
    EXPECT_TRUE(manifest);
    Comic c{comic_manifest_bytes(*manifest), *manifest, staging};
    // The file is written from the same string that gets hashed, so manifest.json on disk and the
    // recorded content hash agree. The packages are read back later from volumes/<sha256>.cbz
    // beside it.
    EXPECT_TRUE(write_file_atomic(staging / "manifest.json", c.manifest_text));
    return c;
  }
  // Sums the package sizes only; the manifest's own bytes are not counted. A finished transfer
  // must show exactly this figure in bytes_completed, in both directions.
  std::uint64_t total_of(const Comic& c) {
    std::uint64_t total = 0;
    for (const auto& p : c.manifest.packages) total += p.size_bytes;
    return total;
  }
  // The server holds the comic as cloud publication "k1"; the catalogue lists it as ready.
  Comic seed_cloud_comic(const std::string& cloud_id = "k1", const std::string& task_id = "d1",
                         std::uint8_t shade = 0) {
    // Built beside the data root rather than inside it, so a download finds none of the comic in
    // the library unless a test places it there.
    Comic c = make_comic(state().data_root.parent_path() / ("cloud-side-" + cloud_id), shade);
    json::object packages;
    // Packages are keyed by their SHA-256 and sent as hex, because a JSON string cannot carry
    // arbitrary binary bytes.
    for (const auto& p : c.manifest.packages)
      packages[p.sha256] = to_hex(read_file_bytes(c.folder / "volumes" / (p.sha256 + ".cbz")));
    json::object body{{"cloudPublicationId", cloud_id}, {"manifest", c.manifest_text}, {"packages", packages}};
    server().control("comic", json::serialize(body));
    add_catalogue(cloud_id, "DIR", sha256_hex(c.manifest_text), "Cloud Comic " + cloud_id + ".cbz");
    test::TaskRow row{.id = task_id, .cloud_id = cloud_id};
    // The expected hash is that of the manifest text, not of a package. The packages are covered
    // indirectly, since the manifest lists each one's hash.
    row.expected_sha256 = sha256_hex(c.manifest_text);
    row.temporary_path = download_temporary_path(ACCOUNT, task_id);
    row.file_extension = "dir";
    add_task(row);
    return c;
  }
  // A local comic "p1" bound to cloud publication "k1" that is not in the cloud yet, its event acknowledged and
  // its upload task "u1" running; optionally with a cover of its own.
  std::pair<Comic, UploadSource> local_comic_upload(const std::optional<std::string>& cover = std::nullopt) {
    const std::string hash_folder = "library/comic-local";
    // Built straight into the data root because the asset row below stores its managed path
    // relative to that root.
    Comic c = make_comic(state().data_root / hash_folder);
    const std::string managed = hash_folder + "/manifest.json";
    // The publication names the asset and the binding names the publication, so the rows go in
    // that order. The literal account '5' must stay equal to ACCOUNT, which is used for the
    // catalogue and task rows and for loading the source.
    exec("INSERT INTO asset (id, content_hash, managed_relative_path, size_bytes, mime_type, created_at) VALUES "
         "('a1', '" + sha256_hex(c.manifest_text) + "', '" + managed + "', " + std::to_string(total_of(c)) +
         ", 'application/x-directory-comic', '2024-01-01T00:00:00+00:00');"
         "INSERT INTO publication (id, publication_type, format, title, author, source_asset_id, created_at, "
         "updated_at) VALUES ('p1', 'comic', 'DIR', 'Comic', '', 'a1', '2024-01-01T00:00:00+00:00', "
         "'2024-01-01T00:00:00+00:00');"
         "INSERT INTO reader_publication_binding (account_id, cloud_publication_id, local_publication_id, "
         "content_hash, created_at, updated_at) VALUES ('5', 'k1', 'p1', '" + sha256_hex(c.manifest_text) +
         "', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00');");
    // State NONE says the cloud has no file yet; the upload test expects the runner to turn it
    // into READY.
    add_catalogue("k1", "DIR", sha256_hex(c.manifest_text), "comic.cbz", "NONE");
    add_publication_event("ev1", "p1", "ACK");
    add_task(test::TaskRow{.id = "u1", .direction = "UPLOAD", .cloud_id = "k1"});
    if (cover) {
      auto png = encode_png(Image{8, 8, 3, std::vector<std::uint8_t>(8 * 8 * 3, 120)}, PngEffort::Fast);
      EXPECT_TRUE(png);
      EXPECT_TRUE(write_file_atomic(state().data_root / *cover, *png));
      exec("UPDATE publication SET cover_relative_path = '" + *cover + "' WHERE id = 'p1'");
    }
    // Loaded only once the rows and the optional cover are in place, because the source is looked
    // up from the library by account and cloud id.
    auto source = load_upload_source(state(), ACCOUNT, "k1");
    EXPECT_TRUE(source);
    EXPECT_TRUE(verify_upload_source(state(), *source));
    return {c, *source};
  }
  // Opened in binary mode so that the bytes still match the SHA-256 they are filed under on every
  // platform.
  static std::string read_file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(comic_transfer, a_comic_goes_up_package_by_package_and_its_set_is_committed) {
  auto [c, source] = local_comic_upload();
  // The runner does its work on the calling thread, so the task row and the server's log can be
  // checked as soon as it returns.
  upload_runner_task(run_for("u1", server().base_url()), source, std::string("ev1"));

  EXPECT_EQ(state_of("u1"), "COMPLETED/-");
  EXPECT_EQ(count("SELECT bytes_completed FROM reader_transfer_task WHERE task_id = 'u1'"),
            static_cast<std::int64_t>(total_of(c)));
  EXPECT_EQ(text("SELECT cloud_file_state FROM reader_cloud_publication_cache WHERE cloud_publication_id = 'k1'"),
            "READY");
  // One session per package, each opened with the comic's generation; no part rows for comics.
  const auto sessions = requests("reader/uploads", "POST");
  std::size_t opened = 0;
  for (const auto& r : sessions) {
    // The prefix also matches the routes below a session, such as those for its parts. Only the
    // bare route opens a session, so the others must not be counted.
    if (r.at("route").as_string() != "reader/uploads") continue;
    const auto body = json::parse(r.at("body").as_string()).as_object();
    // The generation is the manifest's hash, the same for both packages, which ties the separate
    // sessions to one version of the comic.
    EXPECT_EQ(body.at("generation").as_string(), sha256_hex(c.manifest_text));
    EXPECT_EQ(body.at("mimeType").as_string(), "application/vnd.comicbook+zip");
    ++opened;
  }
  EXPECT_EQ(opened, c.manifest.packages.size());
  EXPECT_EQ(count("SELECT count(*) FROM reader_transfer_part"), 0);
  const json::value pubs = json::parse(server().control("publications"));
  EXPECT_EQ(pubs.at("k1").at("comic").as_string(), c.manifest_text);  // committed, not just registered
  const json::value blobs = json::parse(server().control("blobs"));
  for (const auto& p : c.manifest.packages)
    EXPECT_EQ(blobs.at("pkg:k1:" + p.sha256).at("sha256").as_string(), p.sha256);

  // Again: the server reports every package as held, so no part is sent.
  exec("UPDATE reader_transfer_task SET state = 'RUNNING'");
  // Empties the request log, so the check at the end sees only what the second run sends. The
  // packages are then handed to the server again under their hashes.
  server().control("reset");
  json::object packages;
  for (const auto& p : c.manifest.packages)
    packages[p.sha256] = to_hex(read_file_bytes(c.folder / "volumes" / (p.sha256 + ".cbz")));
  server().control("comic", json::serialize(json::object{{"cloudPublicationId", "k1"}, {"manifest", ""},
                                                          {"packages", packages}}));
  upload_runner_task(run_for("u1", server().base_url()), source, std::string("ev1"));
  EXPECT_EQ(state_of("u1"), "COMPLETED/-");
  // The trailing slash leaves out the bare route: asking to open a session is still allowed, but
  // any request inside a session fails the test.
  for (const auto& r : requests("reader/uploads/")) ADD_FAILURE() << "unexpected " << r.at("route").as_string();
}

TEST_F(comic_transfer, a_finished_comic_upload_sends_its_cover_at_once) {
  auto [c, source] = local_comic_upload(std::string("library/comic-local/cover.png"));
  upload_runner_task(run_for("u1", server().base_url()), source, std::string("ev1"));

  EXPECT_EQ(state_of("u1"), "COMPLETED/-");
  ASSERT_EQ(requests("reader/blobs/covers", "POST").size(), 1u);
  // The id is read from the local catalogue and then used as the key into the server's blobs,
  // which shows that the library stored the id of the blob really sent.
  const std::string blob =
      text("SELECT cover_blob_id FROM reader_cloud_publication_cache WHERE cloud_publication_id = 'k1'");
  const json::value blobs = json::parse(server().control("blobs"));
  ASSERT_TRUE(blobs.as_object().contains(blob)) << blob;
  EXPECT_EQ(blobs.at(blob).at("type").as_string(), "COVER");
  EXPECT_EQ(blobs.at(blob).at("texts").at("cloudPublicationId").as_string(), "k1");
  EXPECT_EQ(count("SELECT count(*) FROM reader_cover_upload_task"), 0) << "the sent cover leaves the queue";
}

TEST_F(comic_transfer, a_cloud_comic_is_installed_and_an_intact_package_is_not_fetched_again) {
  Comic c = seed_cloud_comic();
  // The first package arrived whole in an earlier attempt.
  const auto& first = c.manifest.packages[0];
  // The install folder is named after the manifest's hash. Placing the package there under its
  // final .cbz name, not as .part, is what makes it count as already fetched.
  const fs::path volumes = state().data_root / "library" / sha256_hex(c.manifest_text) / "volumes";
  fs::create_directories(volumes);
  ASSERT_TRUE(write_file_atomic(volumes / (first.sha256 + ".cbz"),
                                read_file_bytes(c.folder / "volumes" / (first.sha256 + ".cbz"))));

  download_runner_task(run_for("d1", server().base_url()));

  EXPECT_EQ(state_of("d1"), "COMPLETED/-");
  // The total includes the package that was already on disk, so progress reaches the full size
  // although only one package travelled.
  EXPECT_EQ(count("SELECT bytes_completed FROM reader_transfer_task WHERE task_id = 'd1'"),
            static_cast<std::int64_t>(total_of(c)));
  EXPECT_EQ(requests("reader/publications/k1/comic/packages/" + first.sha256).size(), 0u);
  EXPECT_EQ(requests("reader/publications/k1/comic/packages/" + c.manifest.packages[1].sha256).size(), 1u);
  // Follows the binding to its publication and on to the asset, so one comparison shows that the
  // install created all three rows and that the managed file is the manifest, not a package.
  EXPECT_EQ(text("SELECT p.format || '|' || a.managed_relative_path FROM reader_publication_binding b "
                 "JOIN publication p ON p.id = b.local_publication_id JOIN asset a ON a.id = p.source_asset_id "
                 "WHERE b.cloud_publication_id = 'k1'"),
            "DIR|library/" + sha256_hex(c.manifest_text) + "/manifest.json");
  EXPECT_TRUE(fs::exists(volumes / (c.manifest.packages[1].sha256 + ".cbz")));
  EXPECT_FALSE(fs::exists(volumes / (c.manifest.packages[1].sha256 + ".part")));
  EXPECT_FALSE(fs::exists(volumes.parent_path() / "d1.manifest.part"));
}

TEST_F(comic_transfer, a_package_waits_for_its_headroom_and_a_manifest_must_match_the_cloud_hash) {
  Comic c = seed_cloud_comic();
  const auto& first = c.manifest.packages[0];
  // One byte short of the package size plus the margin. Together with the exact figure further
  // down, this pins the limit as inclusive.
  set_package_free_space_for_tests(first.size_bytes + PACKAGE_FREE_SPACE_MARGIN - 1);
  download_runner_task(run_for("d1", server().base_url()));
  EXPECT_EQ(state_of("d1"), std::string("ERROR/") + "READER_API_ERROR");  // the download stores the error's code
  // No file request at all: the space is checked before the package's bytes are asked for, not
  // after they arrive.
  EXPECT_TRUE(requests("reader/files/").empty());

  // Exactly the missing bytes plus the margin is enough (the second package is smaller than the first).
  set_package_free_space_for_tests(first.size_bytes + PACKAGE_FREE_SPACE_MARGIN);
  // The error key is cleared too, because state_of reports it beside the state and a leftover key
  // would spoil the comparison below.
  exec("UPDATE reader_transfer_task SET state = 'RUNNING', error_key = NULL");
  download_runner_task(run_for("d1", server().base_url()));
  EXPECT_EQ(state_of("d1"), "COMPLETED/-");

  // A manifest text that is not what the catalogue promised: nothing is written.
  server().control("comic", json::serialize(json::object{{"cloudPublicationId", "k1"},
                                                          {"manifest", c.manifest_text + " "}}));
  add_task(test::TaskRow{.id = "d2", .cloud_id = "k1", .created_at = "2025-01-01T00:00:00+00:00",
                         .expected_sha256 = sha256_hex(c.manifest_text),
                         .temporary_path = download_temporary_path(ACCOUNT, "d2")});
  download_runner_task(run_for("d2", server().base_url()));
  EXPECT_EQ(state_of("d2"), "ERROR/HASH_MISMATCH");
  EXPECT_FALSE(fs::exists(state().data_root / "library" / sha256_hex(c.manifest_text) / "d2.manifest.part"));
}

TEST_F(comic_transfer, two_comics_downloading_at_once_take_turns_package_by_package) {
  // The two shades give the comics different page bytes, so their hashes differ and neither can
  // reuse the other's packages: four fetches in all.
  seed_cloud_comic("k1", "d1", 0);
  seed_cloud_comic("k2", "d2", 100);
  // Every package answer is held back a moment; with the turns kept, no two package fetches overlap.
  for (int i = 0; i < 4; ++i) server().control("fault", R"({"route":"reader/files/*","fault":{"delay":0.4}})");
  std::thread first([&] { download_runner_task(run_for("d1", server().base_url())); });
  std::thread second([&] { download_runner_task(run_for("d2", server().base_url())); });
  // Both threads must be finished before the task rows and the log are read; they also capture the
  // fixture by reference.
  first.join();
  second.join();
  EXPECT_EQ(state_of("d1"), "COMPLETED/-");
  EXPECT_EQ(state_of("d2"), "COMPLETED/-");
  const auto gets = requests("reader/files/", "GET");
  ASSERT_EQ(gets.size(), 4u);
  for (std::size_t i = 1; i < gets.size(); ++i) {
    // With turns kept, fetches start about 0.4 seconds apart, for example at 0, 0.4, 0.8 and 1.2.
    // Two overlapping fetches would start almost together. The bound of 0.35 leaves 0.05 seconds
    // for timing jitter.
    EXPECT_GE(gets[i].at("at").to_number<double>() - gets[i - 1].at("at").to_number<double>(), 0.35)
        << "package fetch " << i << " started while another was still under way";
  }
}

}  // namespace
}  // namespace brelm
