// The cloud catalogue as the library uses it: the merged list of bound and cloud-only publications read from a real
// database, the cover upload queue and pass, the cover cache, and moving a cloud publication into the trash and
// back, against the loopback reader-account server.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <future>
#include <thread>

#include "cloud/cloud_catalogue.hpp"
#include "cloud/cloud_projections.hpp"
#include "cloud/cover_uploads.hpp"
#include "cloud_fixture.hpp"
#include "db/publication_removal.hpp"
#include "platform/files.hpp"
#include "platform/images.hpp"
#include "reader_api/reader_api_server.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

namespace json = boost::json;
using test::ACCOUNT;

// Every pixel byte is 200, so two images differ only in their width and height, and a test that
// must tell covers apart has to give them different sizes. The default of 3 by 2 pixels at 3
// channels makes 18 bytes of pixel data before encoding.
std::string png_bytes(std::uint32_t w = 3, std::uint32_t h = 2) {
  Image image{w, h, 3, std::vector<std::uint8_t>(std::size_t{w} * h * 3, 200)};
  return *encode_png(image, PngEffort::Fast);
}

// Two lowercase digits per byte, the high four bits first: the byte 0x89 becomes "89" and an empty
// input an empty string.
std::string hex_of(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Read as unsigned char, since a plain char may be signed: a byte above 0x7F would then be
  // negative and index before the start of the digits.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Opened in binary mode so that the bytes compare equal to what was sent on every platform. A file
// that cannot be opened reads as an empty string, so the comparison in the test fails instead of
// the read.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Helpers over the data root and the list call. Paths are given relative to the data root, the
// same form in which the database stores them, so one string can serve both the file and its row.
class cloud_catalogue : public test::CloudTest {
 protected:
  // The parent folders are made first, as a book added only to the catalogue has none. A failed
  // write ends this helper alone: the ASSERT returns from here and the calling test goes on.
  void write(const std::string& relative, const std::string& bytes) {
    std::filesystem::create_directories((state().data_root / relative).parent_path());
    ASSERT_TRUE(write_file_atomic(state().data_root / relative, bytes));
  }
  // A failed list is reported here and comes back empty, so a caller must check the size with an
  // ASSERT before it indexes the entries.
  std::vector<CloudPublicationProjectionDto> listed() {
    auto entries = list_cloud_publication_projections(state());
    EXPECT_TRUE(entries) << entries.error().detail();
    return entries ? *entries : std::vector<CloudPublicationProjectionDto>{};
  }
  // The covers are kept per account. An empty name gives the folder with a trailing separator,
  // whose parent_path is the folder itself; the search for leftover files relies on that.
  std::filesystem::path cache_file(const std::string& name) {
    return state().data_root / "cloud-covers" / ACCOUNT / name;
  }
};

// Four catalogue rows and two bindings meet here, with one cloud id in common. The rows are shaped
// so that each field of an entry has two possible sources or an odd value, and the expectations
// show which source wins.
TEST_F(cloud_catalogue, the_list_merges_bound_and_cloud_only_publications) {
  add_bound_book("p1", "c-bound", "book one");
  add_bound_book("p2", "c-local-only", "book two");
  add_catalogue("c-bound", "EPUB", sha256_hex("book one"), "one.epub");
  add_catalogue("c-ready", "PDF", "h2", "ready.pdf");
  add_catalogue("c-trashed", "PDF", "h3", "gone.pdf", "TRASHED");
  add_catalogue("c-deleted", "PDF", "h4", "deleted.pdf");
  // Only these two cover files exist. The path given to p2 below names a file that is never
  // written. The folder name 5 has to be the value of ACCOUNT, as the expected path is built from
  // that constant.
  write("library/p1/cover.jpg", "cover");
  write("cloud-covers/5/42.jpg", "cached");
  exec("UPDATE reader_cloud_publication_cache SET deleted_at = 't' WHERE cloud_publication_id = 'c-deleted';"
       "UPDATE reader_cloud_publication_cache SET cover_blob_id = '0042', size_bytes = -4, entity_version = 3, "
       "server_seq = 9 WHERE cloud_publication_id = 'c-ready';"
       "UPDATE reader_cloud_publication_cache SET cover_blob_id = '42' WHERE cloud_publication_id = 'c-bound';"
       "UPDATE publication SET cover_relative_path = 'library/p1/cover.jpg' WHERE id = 'p1';"
       "UPDATE publication SET user_title = 'Mine', cover_relative_path = 'library/p2/gone.jpg' WHERE id = 'p2';"
       "UPDATE reader_publication_binding SET file_resolution = 'CLOUD_PENDING' WHERE local_publication_id = 'p2';"
       "INSERT INTO shelf (id, name, sort_order, created_at, updated_at) VALUES ('s1', 'Read', 0, 't', 't'), "
       "('s2', 'Later', 1, 't', 't');"
       "INSERT INTO publication_shelf (publication_id, shelf_id, created_at, updated_at) VALUES "
       "('p1', 's1', 't', 't');"
       "INSERT INTO reading_progress (publication_id, device_id, locator_json, progression, updated_at) VALUES "
       "('p1', 'd', '{}', 0.25, '2024-05-01T00:00:00+00:00');"
       "INSERT INTO reader_cloud_reading_projection (account_id, cloud_publication_id, progression, "
       "progress_updated_at, last_read_at, updated_at) VALUES ('5', 'c-ready', 1.4, '2024-06-01T00:00:00+00:00', "
       "'2024-07-01T00:00:00+00:00', 't');"
       "INSERT INTO reader_entity_binding (account_id, entity_type, cloud_entity_id, local_entity_id, created_at, "
       "updated_at) VALUES ('5', 'SHELF', 'cs2', 's2', 't', 't');"
       "INSERT INTO reader_sync_staging (account_id, server_seq, entity_type, entity_id, operation, entity_version, "
       "snapshot_json) VALUES "
       // the snapshot names the membership's publication and shelf, whatever the entity id looks like
       "('5', 1, 'RELATION', 'rel-1', 'UPSERT', 1, '{\"cloudPublicationId\":\"c-ready\",\"shelfId\":\"cs2\"}'), "
       "('5', 2, 'RELATION', 'c-ready:cs2', 'UPSERT', 1, '{\"cloudPublicationId\":\"c-other\",\"shelfId\":\"cs2\"}'), "
       "('5', 3, 'RELATION', 'c-ready:unbound', 'UPSERT', 1, "
       "'{\"cloudPublicationId\":\"c-ready\",\"shelfId\":\"x\"}'), "
       "('5', 4, 'RELATION', 'rel-4', 'UPSERT', 1, 'not json')");
  const auto entries = listed();
  // The trashed row and the one with a deletion time both drop out, one by its file state and the
  // other by deleted_at. That leaves c-bound, c-ready and the binding that has no catalogue row.
  // The checks go by position, so the order of the list is tested too.
  ASSERT_EQ(entries.size(), 3u);

  // With both a catalogue row and a local book, the title is the cloud's and not the local
  // "Title", while shelves and progress come from the local tables. Its blob 42 is in the cache as
  // well, so the local cover is chosen over a cached one that does exist.
  const auto& bound = entries[0];
  EXPECT_EQ(bound.cloud_publication_id, "c-bound");
  EXPECT_EQ(bound.local_publication_id, std::optional<std::string>("p1"));
  EXPECT_EQ(bound.title, "Cloud Title");
  EXPECT_TRUE(bound.local_ready);
  EXPECT_EQ(bound.cover_path, state().data_root / "library/p1/cover.jpg") << "the local cover wins";
  EXPECT_EQ(bound.shelf_names, std::vector<std::string>{"Read"});
  EXPECT_EQ(bound.progression, std::optional<double>(0.25));
  EXPECT_EQ(bound.cloud_file_state, "READY");

  // The user's own title "Mine" goes before the book's "Title", and the size is the 8 bytes of
  // "book two". Its cover file is gone and there is no catalogue row to name a blob, so no cover
  // is left to show.
  const auto& local_only = entries[1];
  EXPECT_EQ(local_only.cloud_publication_id, "c-local-only");
  EXPECT_EQ(local_only.title, "Mine") << "no catalogue row: the local facts";
  EXPECT_EQ(local_only.author, "Author");
  EXPECT_EQ(local_only.size_bytes, 8u);
  EXPECT_EQ(local_only.cloud_file_state, "NONE");
  EXPECT_EQ(local_only.entity_version, 0);
  EXPECT_EQ(local_only.file_resolution, "CLOUD_PENDING");
  EXPECT_FALSE(local_only.local_ready) << "the file is still to come from the cloud";
  EXPECT_FALSE(local_only.cover_path);

  // The stored size of -4 is listed as 0, since the field is unsigned and a plain conversion would
  // give a huge number. The progression of 1.4 is handed on as stored, without being cut to 1.
  const auto& cloud_only = entries[2];
  EXPECT_EQ(cloud_only.cloud_publication_id, "c-ready");
  EXPECT_FALSE(cloud_only.local_publication_id);
  EXPECT_FALSE(cloud_only.local_ready);
  EXPECT_EQ(cloud_only.cover_path, cache_file("42.jpg")) << "leading zeros of the blob id are dropped";
  EXPECT_EQ(cloud_only.size_bytes, 0u);
  EXPECT_EQ(cloud_only.progression, std::optional<double>(1.4));
  EXPECT_EQ(cloud_only.last_read_at, std::optional<std::string>("2024-06-01T00:00:00+00:00")) << "the progress time";
  // Only the first of the four staged relations counts. The second names another publication
  // despite its entity id, the third names a shelf with no local binding, and the fourth is not
  // JSON, which is passed over without failing the list.
  EXPECT_EQ(cloud_only.shelf_names, std::vector<std::string>{"Later"});
  EXPECT_EQ(cloud_only.entity_version, 3);
  EXPECT_EQ(cloud_only.server_seq, 9);

  // The missing local id must be written as an explicit null: at() throws when the key is absent.
  // An entry without a binding still carries the resolution LOCAL, so that value alone does not
  // mean that a local file exists.
  json::value record = write_record(cloud_only);
  EXPECT_EQ(record.at("localPublicationId"), nullptr);
  EXPECT_EQ(record.at("fileResolution"), "LOCAL");

  // All rows stay as they were and only the active flag is cleared. The list then succeeds with no
  // entries instead of returning an error.
  exec("UPDATE reader_account_cache SET is_active = 0");
  EXPECT_TRUE(listed().empty()) << "nobody signed in: nothing listed";
}

// A bound book whose file is another edition than the one the cloud holds: the cloud's file state stays the cloud's
// and the entry says the cloud holds another edition, however this copy came here, unless the cloud's file is the
// one still to come down. The card then asks which edition stays instead of offering an upload.
TEST_F(cloud_catalogue, a_bound_book_of_other_content_than_the_cloud_file_is_told_of_the_other_edition) {
  struct Case {
    const char* name;
    bool same_content;
    const char* resolution;
    bool came_down;  // this copy is the cloud's file, downloaded before the cloud moved on
    bool differs;
  };
  const Case cases[] = {
      {"same content", true, "LOCAL", false, false},
      {"kept as the same book over another edition", false, "LOCAL", false, true},
      {"downloaded, then the cloud took a new edition", false, "LOCAL", true, true},
      {"waiting for the cloud's file", false, "CLOUD_PENDING", false, false},
  };
  // The local file is "second edition" in each round. What varies is the hash in the catalogue,
  // the resolution of the binding and whether a finished download is on record.
  for (const auto& c : cases) {
    // The ids p1, c1 and d1 are used again in each round, so the rows of the last one have to go
    // first. A binding names its publication and a publication its asset, hence rows are deleted
    // before those they point to.
    exec("DELETE FROM reader_transfer_task; DELETE FROM reader_publication_binding; DELETE FROM publication; "
         "DELETE FROM asset; DELETE FROM reader_cloud_publication_cache");
    add_bound_book("p1", "c1", "second edition");
    add_catalogue("c1", "EPUB", sha256_hex(c.same_content ? "second edition" : "first edition"), "book.epub");
    exec(std::string("UPDATE reader_publication_binding SET file_resolution = '") + c.resolution + "'");
    // A completed download with the hash of the local file shows that this copy once was the
    // cloud's. The expected answer is the same as without it: the content is compared with what
    // the cloud holds now, not with what it held then.
    if (c.came_down)
      add_task({.id = "d1", .direction = "DOWNLOAD", .state = "COMPLETED",
                .expected_sha256 = sha256_hex("second edition")});
    const auto entries = listed();
    ASSERT_EQ(entries.size(), 1u) << c.name;
    EXPECT_EQ(entries[0].cloud_file_state, "READY") << c.name;
    // In the last case the hashes differ as well, but the pending resolution means the cloud's
    // file is yet to replace this one, so there is no choice to offer.
    EXPECT_EQ(entries[0].cloud_edition_differs, c.differs) << c.name;
  }
}

// The local copy removed, the book is a cloud-only card again: it stays on the shelves it was on, as the account
// keeps those memberships, instead of counting as not shelved.
TEST_F(cloud_catalogue, a_cloud_only_card_left_by_removing_the_local_copy_keeps_its_shelves) {
  add_bound_book("p1", "c1", "book one");
  add_catalogue("c1", "EPUB", sha256_hex("book one"), "one.epub");
  // The book is on both shelves, and both are live when the local copy is removed.
  exec("INSERT INTO shelf (id, name, sort_order, created_at, updated_at) VALUES ('s1', 'Read', 0, 't', 't'), "
       "('s2', 'Gone', 1, 't', 't');"
       "INSERT INTO publication_shelf (publication_id, shelf_id, created_at, updated_at) VALUES "
       "('p1', 's1', 't', 't'), ('p1', 's2', 't', 't');");
  ASSERT_TRUE(remove_publication_from_library(state(), "p1"));
  // Deleted only after the removal, so the membership of s2 cannot have been left out at that
  // point. The list has to drop the shelf when it is read.
  exec("UPDATE shelf SET is_deleted = 1 WHERE id = 's2'");
  const auto entries = listed();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries[0].local_publication_id);
  EXPECT_EQ(entries[0].shelf_names, std::vector<std::string>{"Read"}) << "a deleted shelf is no shelf of the card";
}

// The name is built from the parsed number and not from the text, so different spellings of one id
// share one file. An id that gives no name can have no cached cover.
TEST_F(cloud_catalogue, cover_file_names_come_from_decimal_blob_ids_only) {
  struct Case {
    const char* id;
    std::optional<std::string> name;
  };
  // 18446744073709551615 is the largest unsigned 64-bit value; one more must give no name instead
  // of wrapping round to 0. One leading plus is accepted, but a plus without digits is not a
  // number.
  for (const Case& c : std::initializer_list<Case>{{"17", "17.jpg"},
                                                   {"+17", "17.jpg"},
                                                   {"0042", "42.jpg"},
                                                   {"18446744073709551615", "18446744073709551615.jpg"},
                                                   {"18446744073709551616", std::nullopt},
                                                   {"1a", std::nullopt},
                                                   {"-1", std::nullopt},
                                                   {"+", std::nullopt},
                                                   {"", std::nullopt}})
    EXPECT_EQ(cloud_cover_file_name(c.id), c.name) << c.id;
}

// Adds the loopback server to the same database helpers. The tests count requests and look at
// stored blobs, so traffic from an earlier test must not be left on the server.
class cloud_catalogue_server : public cloud_catalogue {
 protected:
  // The account and its token are put in place by the constructor of CloudTest, so they are there
  // already when this override runs.
  void SetUp() override { server().control("reset"); }
  test::ReaderApiServer& server() { return test::reader_api_server(); }
  // The bytes travel as hex because a JSON string cannot hold arbitrary binary data. An empty
  // value is allowed and seeds a blob without content.
  void seed_blob(const std::string& key, std::string_view bytes) {
    server().control("blob", json::serialize(json::object{{"key", key}, {"hex", hex_of(bytes)}, {"type", "COVER"}}));
  }
  // Counts the requests whose route starts with the prefix and whose method is the same; rfind
  // from position 0 can match nowhere but at the start. A closing slash in the prefix matters:
  // with it, "reader/blobs/17/" does not count a request for blob 170.
  std::int64_t routes(std::string_view prefix, std::string_view method) {
    std::int64_t n = 0;
    const json::value seen = json::parse(server().control("requests"));
    for (const auto& r : seen.as_array())
      if (std::string_view(r.at("route").as_string()).rfind(prefix, 0) == 0 && r.at("method").as_string() == method)
        ++n;
    return n;
  }
  // The inner query sorts the rows so that the joined text is the same on every run. With no rows
  // group_concat gives null, which becomes an empty string here.
  std::string errors() {
    return text("SELECT COALESCE(group_concat(cover_blob_id || '=' || error_key, ' '), '') FROM (SELECT * FROM "
                "reader_cloud_cover_cache_error ORDER BY cover_blob_id)");
  }
};

// One pass over six entries: two spellings of a good blob, an empty one, one that is no image, one
// the server does not have, and an id that is not a number.
TEST_F(cloud_catalogue_server, missing_cloud_covers_are_cached_and_failures_recorded) {
  const std::string png = png_bytes();
  seed_blob("17", png);
  seed_blob("3", "");
  seed_blob("4", "not an image at all");
  for (const auto& [cloud, blob] : std::initializer_list<std::pair<const char*, const char*>>{
           {"a", "+17"}, {"b", "17"}, {"c", "3"}, {"d", "4"}, {"e", "99"}, {"f", "x1"}}) {
    add_catalogue(cloud, "EPUB", std::string("h-") + cloud, std::string(cloud) + ".epub");
    exec(std::string("UPDATE reader_cloud_publication_cache SET cover_blob_id = '") + blob +
         "' WHERE cloud_publication_id = '" + cloud + "'");
  }
  // A cover that fails does not fail the pass; it leaves an error row and the others go on. The
  // result counts the files stored, so the two entries of blob 17 add 1 and not 2.
  auto cached = cache_cloud_publication_covers(state(), tokens(), server().base_url());
  ASSERT_TRUE(cached) << cached.error().detail();
  EXPECT_EQ(*cached, 1);
  EXPECT_EQ(read_all(cache_file("17.jpg")), png) << "stored as it came, under the .jpg name";
  EXPECT_EQ(routes("reader/blobs/17/", "GET"), 1) << "one download for two entries of one blob";
  // The id x1 is missing from the errors: it gives no file name, and it leaves no error row
  // either.
  EXPECT_EQ(errors(), "3=COVER_CACHE_INVALID 4=COVER_CACHE_INVALID 99=BLOB_NOT_FOUND");
  // A name starting with a dot is taken for a temporary file. Each comparison adds 0 or 1 to the
  // count.
  std::size_t leftovers = 0;
  for (const auto& f : std::filesystem::directory_iterator(cache_file("").parent_path()))
    leftovers += f.path().filename().string().front() == '.';
  EXPECT_EQ(leftovers, 0u) << "no temporary file stays behind";

  // Blob 99 now exists, so the second pass stores exactly one more cover. Blobs 3 and 4 are as bad
  // as before and keep their errors.
  seed_blob("99", png);
  cached = cache_cloud_publication_covers(state(), tokens(), server().base_url());
  ASSERT_TRUE(cached) << cached.error().detail();
  EXPECT_EQ(*cached, 1);
  EXPECT_EQ(errors(), "3=COVER_CACHE_INVALID 4=COVER_CACHE_INVALID") << "a later success clears the error";
  EXPECT_EQ(routes("reader/blobs/17/", "GET"), 1) << "a cached cover is never fetched again";
  EXPECT_TRUE(listed().front().cover_path);

  // Without an active account this call returns an error, unlike the list, which is merely empty.
  exec("UPDATE reader_account_cache SET is_active = 0");
  auto refused = cache_cloud_publication_covers(state(), tokens(), server().base_url());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail(), "READER_LOGIN_FORBIDDEN");
}

// Two bound books without a cover in the cloud: the cover of p1 exists as a PNG, the one of p2 is
// missing from the disk. One pass has to finish the first and record the failure of the second.
TEST_F(cloud_catalogue_server, a_bound_cover_is_uploaded_once_and_kept_in_the_cache) {
  add_bound_book("p1", "c1", "book");
  add_bound_book("p2", "c2", "other");
  add_catalogue("c1", "EPUB", "h1", "one.epub");
  add_catalogue("c2", "EPUB", "h2", "two.epub");
  write("library/p1/cover.png", png_bytes(4, 4));
  // The path of p1 is stored with backslashes although the file was written with forward slashes.
  // The upload below succeeds only if both forms lead to the same file.
  exec("UPDATE publication SET cover_relative_path = 'library\\p1\\cover.png' WHERE id = 'p1';"
       "UPDATE publication SET cover_relative_path = 'library/p2/missing.jpg' WHERE id = 'p2'");
  {
    auto c = db();
    // Both books are queued, including the one whose cover file is missing: that is found out when
    // the pass runs, not when the task is added.
    auto added = queue_missing_cover_uploads(c, ACCOUNT);
    ASSERT_TRUE(added) << added.error().detail();
    EXPECT_EQ(*added, 2);
    EXPECT_EQ(*queue_missing_cover_uploads(c, ACCOUNT), 0) << "existing tasks are left alone";
  }
  auto session = require_account_session(state(), tokens());
  ASSERT_TRUE(session);
  // The missing source fails its own task and not the pass, which reports the one cover it did
  // send.
  auto uploaded = run_cover_upload_pass(state(), *session, server().base_url(), 4);
  ASSERT_TRUE(uploaded) << uploaded.error().detail();
  EXPECT_EQ(*uploaded, 1);
  // A single row is expected: the task of c1 is gone once its cover is up, while the failed one
  // stays with its attempt counted.
  EXPECT_EQ(text("SELECT cloud_publication_id || '|' || state || '|' || attempt_count || '|' || error_key FROM "
                 "reader_cover_upload_task"),
            "c2|ERROR|1|COVER_SOURCE_MISSING");
  // The server chooses the blob id, so the test reads it from the catalogue row, where the pass
  // has stored it, and uses it to find both the server's blob and the cached file.
  const std::string blob = text("SELECT cover_blob_id FROM reader_cloud_publication_cache WHERE "
                                "cloud_publication_id = 'c1'");
  const auto blobs = json::parse(server().control("blobs")).as_object();
  ASSERT_TRUE(blobs.contains(blob));
  EXPECT_EQ(blobs.at(blob).at("type"), "COVER");
  EXPECT_EQ(blobs.at(blob).at("texts").at("cloudPublicationId"), "c1");
  const std::string cached = read_all(cache_file(blob + ".jpg"));
  EXPECT_EQ(sniff_image_format(cached), std::optional<ImageFormat>(ImageFormat::Jpeg)) << "sent and kept as JPEG";

  // Queued again, the task goes back to PENDING with its error cleared and its attempts kept.
  {
    auto c = db();
    ASSERT_TRUE(queue_cover_upload(c, ACCOUNT, "c2", "p2", "library/p2/missing.jpg"));
  }
  // Joining a null to text gives null in SQL, so the cleared error is replaced by a dash to keep
  // the rest of the row readable.
  EXPECT_EQ(text("SELECT state || '|' || attempt_count || '|' || COALESCE(error_key, '-') FROM "
                 "reader_cover_upload_task"),
            "PENDING|1|-");
}

// The task row is queued again while a pass is still sending its old cover. The pass must not
// remove the row as finished, or the cover chosen last would never be sent.
TEST_F(cloud_catalogue_server, a_cover_changed_while_its_upload_runs_reaches_the_cloud) {
  add_bound_book("p1", "c1", "book");
  add_catalogue("c1", "EPUB", "h1", "one.epub");
  // The two covers differ in size, 4 by 4 against 8 by 6, so the width of the cached file tells at
  // the end which one arrived.
  write("library/p1/cover.png", png_bytes(4, 4));
  write("library/p1/cover-2.png", png_bytes(8, 6));
  {
    auto c = db();
    ASSERT_TRUE(queue_cover_upload(c, ACCOUNT, "c1", "p1", "library/p1/cover.png"));
  }
  auto session = require_account_session(state(), tokens());
  ASSERT_TRUE(session);
  // The delay holds back the answer to the first upload and so keeps open the time in which the
  // second cover is queued.
  server().fault("reader/blobs/covers", R"({"delay":1.5})");
  // The async policy starts the pass on its own thread at once; a deferred one would not run
  // before get(), and the loop below would wait in vain. The lambda refers to the session by
  // reference. That holds even if an ASSERT leaves the test early, as the future is destroyed
  // before the session and waits for the thread.
  auto first = std::async(std::launch::async,
                          [&] { return run_cover_upload_pass(state(), *session, server().base_url(), 4); });
  // The user picks another cover while the first one is on its way.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits until the request is on record at the server, which shows that the old cover has been
  // sent. After 20 seconds it gives up and the next check fails, so the test cannot hang.
  while (server().requests_to("reader/blobs/covers").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(server().requests_to("reader/blobs/covers").size(), 1u);
  {
    auto c = db();
    ASSERT_TRUE(queue_cover_upload(c, ACCOUNT, "c1", "p1", "library/p1/cover-2.png"));
  }
  auto uploaded = first.get();
  ASSERT_TRUE(uploaded) << uploaded.error().detail();
  EXPECT_EQ(*uploaded, 1);
  // The old cover was uploaded and counted, yet the row is still there, waiting and with the new
  // path.
  EXPECT_EQ(text("SELECT state || '|' || cover_relative_path FROM reader_cover_upload_task"),
            "PENDING|library/p1/cover-2.png")
      << "the new cover's task outlives the pass that sent the old one";

  // The second pass picks up the row that was left, sends the new cover and removes the task, as
  // nothing changed it this time.
  uploaded = run_cover_upload_pass(state(), *session, server().base_url(), 4);
  ASSERT_TRUE(uploaded) << uploaded.error().detail();
  EXPECT_EQ(*uploaded, 1);
  EXPECT_EQ(count("SELECT count(*) FROM reader_cover_upload_task"), 0);
  const std::string blob = text("SELECT cover_blob_id FROM reader_cloud_publication_cache WHERE "
                                "cloud_publication_id = 'c1'");
  // A width of 8 belongs to cover-2.png; 4 would mean that the catalogue still names the first
  // cover.
  const auto size = probe_image_size(read_all(cache_file(blob + ".jpg")), ImageFormat::Jpeg);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 8u) << "the cloud names the cover chosen last";
}

TEST_F(cloud_catalogue_server, a_failed_cover_task_keeps_the_message_of_its_error) {
  add_bound_book("p1", "c1", "book");
  add_catalogue("c1", "EPUB", "h1", "one.epub");
  // "plain" is an ordinary file, so a path that goes on below it fails with ENOTDIR. That is
  // another failure than a missing source, which has a key of its own.
  write("library/p1/plain", "not a folder");
  {
    auto c = db();
    ASSERT_TRUE(queue_cover_upload(c, ACCOUNT, "c1", "p1", "library/p1/plain/cover.png"));
  }
  auto session = require_account_session(state(), tokens());
  ASSERT_TRUE(session);
  auto uploaded = run_cover_upload_pass(state(), *session, server().base_url(), 4);
  ASSERT_TRUE(uploaded) << uploaded.error().detail();
  EXPECT_EQ(*uploaded, 0);
  // The expected text ends in the system's own message for ENOTDIR. It is built at run time
  // because the wording differs between platforms.
  EXPECT_EQ(text("SELECT state || '|' || error_key FROM reader_cover_upload_task"),
            "ERROR|文件操作失败：" + std::error_code(ENOTDIR, std::generic_category()).message());
}

TEST_F(cloud_catalogue_server, a_cloud_copy_is_trashed_unless_a_transfer_is_open_and_restored_for_its_account) {
  add_bound_book("p1", "c1", "book");
  add_catalogue("c1", "EPUB", "h1", "one.epub");
  // A download or upload that ended in ERROR still counts as open, as it may be taken up again,
  // and so blocks the deletion.
  add_task({.id = "t-old", .state = "ERROR", .updated_at = "2024-01-01T00:00:00+00:00"});
  auto refused = delete_reader_cloud_publication(state(), tokens(), server().base_url(), "c1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail(), "TRANSFER_IN_PROGRESS");
  EXPECT_EQ(routes("reader/publications/", "DELETE"), 0) << "nothing is sent";

  // The older task stays in ERROR; this later, completed one is enough to let the deletion
  // through. Hence the latest task of the publication decides, not any task that ever failed.
  add_task({.id = "t-new", .state = "COMPLETED", .created_at = "2024-02-01T00:00:00+00:00",
            .updated_at = "2024-02-01T00:00:00+00:00"});
  auto deleted = delete_reader_cloud_publication(state(), tokens(), server().base_url(), "c1");
  ASSERT_TRUE(deleted) << deleted.error().detail();
  EXPECT_EQ(text("SELECT cloud_file_state || '|' || (deleted_at IS NOT NULL) FROM reader_cloud_publication_cache"),
            "TRASHED|1");
  EXPECT_EQ(count("SELECT count(*) FROM reader_publication_binding WHERE local_publication_id = 'p1'"), 1)
      << "the local book and its binding stay";
  EXPECT_TRUE(listed().front().local_ready);

  // The caller names the account for which the book is to be restored. Account 6 is not the one
  // signed in, so the call is refused and the cloud copy stays in the trash for the restore below.
  auto other = restore_cloud_publication(state(), tokens(), server().base_url(), "6", "c1", "p1");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().detail(), "ACCOUNT_SWITCHED");
  // The deleted book's history had passed to the account; the restore gives it back to this device.
  exec("DELETE FROM reader_publication_binding; INSERT OR REPLACE INTO reader_entity_ownership "
       "(local_publication_id, owner_kind, account_id, assigned_at) VALUES ('p1', 'ACCOUNT', '5', "
       "'2024-01-01T00:00:00+00:00')");
  // The binding was deleted just above, so the row found afterwards can only come from the
  // restore, which ties p1 to c1 again.
  auto restored = restore_cloud_publication(state(), tokens(), server().base_url(), ACCOUNT, "c1", "p1");
  ASSERT_TRUE(restored) << restored.error().detail();
  EXPECT_EQ(text("SELECT cloud_publication_id FROM reader_publication_binding WHERE local_publication_id = 'p1'"),
            "c1");
  // ISO timestamps sort as text, so comparing with '2025' works on the string. The row was seeded
  // with a time in 2024; a 1 therefore shows that the restore wrote a new time.
  EXPECT_EQ(text("SELECT owner_kind || '|' || COALESCE(account_id, '-') || '|' || (assigned_at > '2025') FROM "
                 "reader_entity_ownership WHERE local_publication_id = 'p1'"),
            "LOCAL|-|1")
      << "the restored book is owned locally again, from now";
  auto twice = restore_cloud_publication(state(), tokens(), server().base_url(), ACCOUNT, "c1", "p1");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().detail(), "PUBLICATION_NOT_DELETED") << "the server's key comes back as it is";
}

// The single rules behind the list, called directly with plain values and a temporary folder,
// without a database or a server.
TEST(cloud_projection_rules, cover_readiness_and_shelves) {
  test::TempDir root("records");
  test::write_file(root / "library/p1/cover.jpg", "jpg");
  test::write_file(root / "cloud-covers/1001/55.jpg", "jpg");
  const auto local = std::optional<std::string>("library/p1/cover.jpg");
  const auto gone = std::optional<std::string>("library/p1/deleted.jpg");
  // Both files exist here, so the local one wins by rank. In the next line the local file is gone
  // and the cached blob takes its place.
  EXPECT_EQ(projection_cover_path(root.path(), local, "1001", std::string("55")), root / "library/p1/cover.jpg");
  EXPECT_EQ(projection_cover_path(root.path(), gone, "1001", std::string("55")), root / "cloud-covers/1001/55.jpg");
  EXPECT_FALSE(projection_cover_path(root.path(), gone, "1001", std::string("5a")).has_value());
  EXPECT_FALSE(projection_cover_path(root.path(), std::nullopt, "1001", std::nullopt).has_value());
  // A stored path may not lead out of the data root.
  test::write_file(root / "outside.jpg", "jpg");
  // The root is narrowed to the library folder and the file outside it does exist, so the empty
  // result comes from the path leading out and not from a missing file.
  EXPECT_FALSE(projection_cover_path(root.path() / "library", std::string("../outside.jpg"), "1", std::nullopt));

  // The third call is the one ready case. Each of the other three changes just one of its
  // arguments, so each argument is shown to be enough to refuse.
  EXPECT_FALSE(projection_local_ready(false, "CLOUD_PENDING", true));
  EXPECT_FALSE(projection_local_ready(true, "LOCAL", true));
  EXPECT_TRUE(projection_local_ready(false, "LOCAL", true));
  EXPECT_FALSE(projection_local_ready(false, "LOCAL", false));

  // Names are separated by the character 0x1F, and empty parts are dropped. The literal is broken
  // before the B because a hex escape takes in all hex digits that follow: unbroken, it would be
  // read as 0x1FB.
  EXPECT_EQ(split_shelf_names("A\x1F\x1F" "B"), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(split_shelf_names("").empty());
  EXPECT_EQ(split_shelf_names("\x1Fonly\x1F"), (std::vector<std::string>{"only"}));
}

}  // namespace
}  // namespace brelm
