// Whole import runs against the loopback WebDAV/OPDS stand-in: a book downloaded, validated and imported into the
// library; a cut or silent download resumed by the stage itself, and one that still fails kept whole for a retry
// while the tasks are listed, the retry resumed from the confirmed bytes; truncated, wrongly named and bomb-like files
// refused with their keys; and a run cut off by the end of the process finished at the next start-up without a
// second publication.
#include <gtest/gtest.h>

#include <thread>

#include "import_fixture.hpp"
#include "online/import_staging.hpp"
#include "online/import_task_store.hpp"
#include "online/import_task_runner.hpp"
#include "online/online_import_service.hpp"
#include "online/source_network.hpp"
#include "online/source_network_test_seams.hpp"
#include "online_server.hpp"
#include "platform/clock.hpp"

namespace brelm {
namespace {

using test::ImportLibrary;
using test::OnlineServer;
namespace json = boost::json;
namespace fs = std::filesystem;

struct RunFixture {
  OnlineServer server;
  ImportLibrary lib;
  std::string dav;  // a WebDAV source below /dav/
  std::string opds;

  RunFixture() {
    dav = lib.add_source("WEBDAV", json::serialize(json::object{{"endpoint", server.origin() + "/dav/"}}));
    opds = lib.add_source("OPDS", json::serialize(json::object{{"endpoint", server.origin() + "/opds"}}));
    lib.execute("UPDATE online_import_source SET allow_insecure_http = 1");
  }

  fs::path book(const std::string& name, const std::string& title, std::size_t filler = 0) {
    const fs::path path = lib.dir.path() / name;
    test::write_epub(path, title, filler);
    return path;
  }

  void serve(const std::string& path, const fs::path& file, json::object extra = {}) {
    json::object r{{"body_file", file.string()}, {"headers", json::object{{"ETag", "\"v1\""}}}};
    for (auto& [k, v] : extra) r[k] = v;
    server.set_routes({{"GET " + path, r}});
  }

  std::string dav_task(const std::string& name, std::optional<std::uint64_t> size = std::nullopt) {
    json::object ref{{"href", "/dav/" + name}, {"name", name}};
    if (size) ref["size"] = *size;
    return lib.add_task(dav, "WEBDAV", ref, size);
  }

  OnlineImportTaskRecord run(const std::string& id) {
    start_task_runner(lib.env(), id);
    EXPECT_TRUE(wait_for_import_runs_idle(std::chrono::seconds(60)));
    return lib.task(id);
  }

  std::int64_t publications() { return lib.count("SELECT COUNT(*) FROM publication"); }
};

TEST(online_import_run, a_webdav_book_and_an_opds_acquisition_reach_the_library) {
  RunFixture f;
  const auto file = f.book("first.epub", "First Book", 3000);
  const auto size = fs::file_size(file);
  f.serve("/dav/first.epub", file);
  const auto id = f.dav_task("first.epub", size);
  auto done = f.run(id);
  EXPECT_EQ(done.state, "COMPLETED") << f.lib.error_key_of(id).value_or("");
  EXPECT_EQ(done.bytes_downloaded, size);
  EXPECT_EQ(f.publications(), 1);
  EXPECT_EQ(f.lib.count("SELECT COUNT(*) FROM publication WHERE title = 'First Book' AND id = (SELECT "
                        "imported_publication_id FROM online_import_task)"),
            1);
  // Staging is gone once the task finished; the progress reached the interface as events.
  EXPECT_FALSE(fs::exists(task_staging_folder(f.lib.state, id)));
  int changes = 0;
  for (const auto& [name, payload] : f.lib.events.events()) {
    if (name == "online-import-task-changed" && payload.find(id) != std::string::npos) ++changes;
  }
  EXPECT_GE(changes, 3);  // downloading, validating, importing, completed

  // A larger file reports its progress by the MiB, not for every piece the network hands over.
  const auto large = f.book("large.epub", "Large Book", 4 << 20);
  f.serve("/dav/large.epub", large);
  const auto big = f.dav_task("large.epub", fs::file_size(large));
  EXPECT_EQ(f.run(big).state, "COMPLETED") << f.lib.error_key_of(big).value_or("");
  int progress_events = 0;
  for (const auto& [name, payload] : f.lib.events.events()) {
    if (name == "online-import-task-changed" && payload.find(big) != std::string::npos) ++progress_events;
  }
  EXPECT_GE(progress_events, 4);
  EXPECT_LT(progress_events, 64);  // 256 pieces of 16 KiB

  const auto second = f.book("second.epub", "Second Book");
  f.serve("/opds/get/2", second);
  const auto o = f.lib.add_task(f.opds, "OPDS",
                                json::object{{"href", f.server.origin() + "/opds/get/2"}, {"name", "second.epub"}});
  EXPECT_EQ(f.run(o).state, "COMPLETED") << f.lib.error_key_of(o).value_or("");
  EXPECT_EQ(f.publications(), 3);
}

// Hits of the request log that asked for a range, as "Range|If-Range".
std::vector<std::string> ranged_hits(const OnlineServer& server) {
  std::vector<std::string> out;
  for (const auto& hit : server.hits()) {
    const auto* range = hit.if_contains("Range");
    if (!range || !range->is_string()) continue;
    const auto* validator = hit.if_contains("If-Range");
    out.push_back(std::string(range->as_string()) + "|" +
                  (validator && validator->is_string() ? std::string(validator->as_string()) : ""));
  }
  return out;
}

// A connection that drops every 120,000 bytes: the download stage asks again from what it has, with the
// file's entity tag, until the book is whole, in one run.
TEST(online_import_run, a_cut_download_resumes_by_itself_from_the_confirmed_bytes) {
  RunFixture f;
  const auto file = f.book("long.epub", "Long Book", 300'000);
  const auto size = fs::file_size(file);
  ASSERT_GT(size, 240'000u);
  f.serve("/dav/long.epub", file, {{"ranged", true}, {"cut_after", 120'000}});
  const auto id = f.dav_task("long.epub", size);
  auto done = f.run(id);
  EXPECT_EQ(done.state, "COMPLETED") << f.lib.error_key_of(id).value_or("");
  EXPECT_EQ(f.publications(), 1);
  EXPECT_EQ(ranged_hits(f.server), (std::vector<std::string>{"bytes=120000-|\"v1\"", "bytes=240000-|\"v1\""}));
}

// When the stage gives up, the task fails retryable and keeps its bytes while the dialog lists the tasks every
// second; the retry asks for the rest only.
TEST(online_import_run, an_interrupted_download_resumes_from_the_confirmed_bytes) {
  RunFixture f;
  const auto file = f.book("long.epub", "Long Book", 200'000);
  const auto size = fs::file_size(file);
  json::object cut{{"body_file", file.string()}, {"headers", json::object{{"ETag", "\"v1\""}}}, {"cut_after", 120'000}};
  json::object down{{"status", 503}};
  f.server.set_routes({{"GET /dav/long.epub", json::object{{"sequence", json::array{cut, down}}}}});
  const auto id = f.dav_task("long.epub", size);
  auto broken = f.run(id);
  EXPECT_EQ(broken.state, "FAILED");
  EXPECT_TRUE(broken.retryable);
  EXPECT_EQ(broken.bytes_downloaded, 120'000u);
  const auto kept = broken.bytes_downloaded;
  EXPECT_EQ(broken.remote_etag.value_or(""), "\"v1\"");

  for (int poll = 0; poll < 3; ++poll) {
    auto listed = list_online_import_tasks(f.lib.env());
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_TRUE((*listed)[0].retryable);
  }
  const auto waiting = f.lib.task(id);
  ASSERT_TRUE(waiting.temp_relative_path);
  EXPECT_EQ(fs::file_size(f.lib.state.data_root / *waiting.temp_relative_path), kept);

  f.serve("/dav/long.epub", file, {{"ranged", true}});
  ASSERT_TRUE(retry_online_import_task(f.lib.env(), id));
  ASSERT_TRUE(wait_for_import_runs_idle(std::chrono::seconds(60)));
  auto done = f.lib.task(id);
  EXPECT_EQ(done.state, "COMPLETED") << f.lib.error_key_of(id).value_or("");
  EXPECT_EQ(f.publications(), 1);
  const auto asked = ranged_hits(f.server);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back(), "bytes=" + std::to_string(kept) + "-|\"v1\"") << "the retry asked for the rest only";

  // Once done, the housekeeping leaves nothing of the task in staging.
  (void)list_online_import_tasks(f.lib.env());
  EXPECT_FALSE(fs::exists(task_staging_folder(f.lib.state, id)));
}

// A connection that goes silent after some bytes (a dropped mobile link) ends at the stall limit and is resumed
// like a cut one; one that stays silent fails retryable with its bytes kept.
TEST(online_import_run, a_silent_connection_is_resumed_and_then_retryable) {
  RunFixture f;
  auto seam = source_network_seam();
  ASSERT_TRUE(seam);
  seam->download_stall_time = std::chrono::seconds(1);
  set_source_network_seam(seam);
  const auto file = f.book("quiet.epub", "Quiet Book", 200'000);
  const auto size = fs::file_size(file);
  const json::object tag{{"ETag", "\"v1\""}};
  json::object silent{{"body_file", file.string()},
                      {"headers", tag},
                      {"stall_after", json::object{{"bytes", 4'000}, {"seconds", 8}}}};
  json::object rest{{"body_file", file.string()}, {"headers", tag}, {"ranged", true}};
  f.server.set_routes({{"GET /dav/quiet.epub", json::object{{"sequence", json::array{silent, rest}}}}});
  const auto id = f.dav_task("quiet.epub", size);
  EXPECT_EQ(f.run(id).state, "COMPLETED") << f.lib.error_key_of(id).value_or("");
  EXPECT_EQ(ranged_hits(f.server), (std::vector<std::string>{"bytes=4000-|\"v1\""}));

  json::object none{{"body_file", file.string()},
                    {"headers", tag},
                    {"ranged", true},
                    {"stall_after", json::object{{"bytes", 0}, {"seconds", 8}}}};
  // The stage's own resumes meet a busy server twice, then silence again: the silence is what the task ends with.
  const json::object down{{"status", 503}};
  f.server.set_routes({{"GET /dav/quiet.epub", json::object{{"sequence", json::array{silent, down, down, none}}}}});
  const auto again = f.dav_task("quiet.epub", size);
  auto ended = f.run(again);
  EXPECT_EQ(ended.state, "FAILED");
  EXPECT_EQ(f.lib.error_key_of(again).value_or(""), "ONLINE_SOURCE_TIMEOUT");
  EXPECT_TRUE(ended.retryable);
  EXPECT_EQ(ended.bytes_downloaded, 4'000u);
  (void)list_online_import_tasks(f.lib.env());
  ASSERT_TRUE(f.lib.task(again).temp_relative_path);
}

// The same book imported twice at once: the second run waits for the first instead of downloading beside it, then
// meets the import's check against the book the first brought, and asks nothing since the bytes are the same.
TEST(online_import_run, the_same_book_imported_twice_at_once_waits_and_asks_nothing) {
  RunFixture f;
  const auto file = f.book("twice.epub", "Twice Book", 60'000);
  f.serve("/dav/twice.epub", file, {{"trickle", json::object{{"size", 8'192}, {"delay", 0.1}}}});
  const std::string ids[] = {f.dav_task("twice.epub"), f.dav_task("twice.epub")};
  for (const auto& id : ids) start_task_runner(f.lib.env(), id);
  // Whichever run goes first, the other stays queued while it downloads.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int downloading = -1;
  while (downloading < 0 && std::chrono::steady_clock::now() < deadline) {
    for (int i = 0; i < 2; ++i) {
      if (f.lib.task(ids[i]).state == "DOWNLOADING") downloading = i;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(downloading, 0);
  EXPECT_EQ(f.lib.task(ids[1 - downloading]).state, "PENDING");
  EXPECT_TRUE(wait_for_import_runs_idle(std::chrono::seconds(60)));
  for (const auto& id : ids) EXPECT_EQ(f.lib.task(id).state, "COMPLETED") << f.lib.error_key_of(id).value_or("");
  EXPECT_EQ(f.publications(), 1);
  EXPECT_EQ(f.lib.count("SELECT COUNT(DISTINCT imported_publication_id) FROM online_import_task"), 1);

  // A file of the same name whose bytes differ is still a question for the user.
  const auto other = f.book("twice-other.epub", "Another Book");
  f.serve("/dav/twice.epub", other);
  const auto third = f.dav_task("twice.epub");
  EXPECT_EQ(f.run(third).state, "WAITING_CONFLICT");
}

// A server that changes the file but keeps its entity tag answers a resume with the rest of another version: the
// spliced file is caught before it is validated as a book, dropped with its tag, and the task's retry downloads
// the book again from the start.
TEST(online_import_run, a_resume_spliced_from_two_versions_is_dropped_for_a_fresh_download) {
  RunFixture f;
  const auto first = f.book("first.epub", "Version One", 200'000);
  const auto second = f.book("second.epub", "The Second Version, Revised", 210'000);
  const json::object tag{{"ETag", "\"same\""}};
  json::object cut{{"body_file", first.string()}, {"headers", tag}, {"cut_after", 120'000}};
  json::object changed{{"body_file", second.string()}, {"headers", tag}, {"ranged", true}};
  f.server.set_routes({{"GET /dav/book.epub", json::object{{"sequence", json::array{cut, changed}}}}});
  const auto id = f.dav_task("book.epub");
  auto ended = f.run(id);
  EXPECT_EQ(ended.state, "FAILED");
  EXPECT_EQ(f.lib.error_key_of(id).value_or(""), "ONLINE_IMPORT_RESUMED_PIECES_DIFFER");
  EXPECT_TRUE(ended.retryable);
  EXPECT_FALSE(ended.remote_etag);
  EXPECT_EQ(ended.bytes_downloaded, 0u);
  EXPECT_EQ(f.publications(), 0);
  EXPECT_EQ(ranged_hits(f.server), (std::vector<std::string>{"bytes=120000-|\"same\""}));

  f.serve("/dav/book.epub", second);
  ASSERT_TRUE(retry_online_import_task(f.lib.env(), id));
  EXPECT_TRUE(wait_for_import_runs_idle(std::chrono::seconds(60)));
  EXPECT_EQ(f.lib.task(id).state, "COMPLETED") << f.lib.error_key_of(id).value_or("");
  EXPECT_EQ(f.publications(), 1);
  EXPECT_EQ(ranged_hits(f.server).size(), 1u);  // the retry asked for the whole file
}

// A busy server that asks to be tried again in an hour ends the task at once, retryable, with that time kept for
// its row; a retry then downloads the book.
TEST(online_import_run, a_server_that_asks_for_an_hour_ends_the_task_with_that_time) {
  RunFixture f;
  const auto file = f.book("busy.epub", "Busy Book");
  f.server.set_routes({{"GET /dav/busy.epub", json::object{{"status", 503},
                                                           {"headers", json::object{{"Retry-After", "3600"}}}}}});
  const auto id = f.dav_task("busy.epub");
  const auto began = std::chrono::steady_clock::now();
  auto ended = f.run(id);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
  EXPECT_EQ(ended.state, "FAILED");
  EXPECT_EQ(f.lib.error_key_of(id).value_or(""), "ONLINE_SOURCE_RETRY_LATER");
  EXPECT_TRUE(ended.retryable);
  auto listed = list_task_dtos(f.lib.db_path());
  ASSERT_TRUE(listed && !listed->empty());
  ASSERT_TRUE(listed->front().decision_summary);
  auto when = parse_rfc3339(listed->front().decision_summary->at("retryAfter").as_string());
  ASSERT_TRUE(when);
  EXPECT_NEAR(std::chrono::duration<double>(*when - now()).count(), 3600, 30);

  f.serve("/dav/busy.epub", file);
  ASSERT_TRUE(retry_online_import_task(f.lib.env(), id));
  EXPECT_TRUE(wait_for_import_runs_idle(std::chrono::seconds(60)));
  EXPECT_EQ(f.lib.task(id).state, "COMPLETED") << f.lib.error_key_of(id).value_or("");
}

// A server that sends just enough to stay above the low-speed limit must not hold a download for ever: the whole
// answer has a deadline that grows with its announced length, and without one with what it has sent.
TEST(online_import_run, a_trickling_download_ends_at_its_deadline) {
  RunFixture f;
  auto seam = source_network_seam();
  ASSERT_TRUE(seam);
  seam->download_base_allowance = std::chrono::milliseconds(1000);
  seam->download_floor_bytes_per_second = 1'000'000;
  set_source_network_seam(seam);
  const auto file = f.book("slow.epub", "Slow Book", 40'000);
  const auto size = fs::file_size(file);
  for (bool announced : {true, false}) {
    // 512 bytes every 50 ms: about 10 KB/s, far above curl's floor, far below the allowance's rate, so the file
    // would take four seconds against an allowance of one.
    json::object trickle{{"trickle", json::object{{"size", 512}, {"delay", 0.05}}}};
    if (!announced) trickle["no_length"] = true;
    f.serve("/dav/slow.epub", file, trickle);
    const auto id = f.dav_task("slow.epub", size);
    const auto started = std::chrono::steady_clock::now();
    auto ended = f.run(id);
    EXPECT_EQ(ended.state, "FAILED") << announced;
    EXPECT_EQ(f.lib.error_key_of(id).value_or(""), "ONLINE_SOURCE_TIMEOUT") << announced;
    EXPECT_LT(ended.bytes_downloaded, size) << announced;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << announced;
  }
  // The same file at full speed is well inside the same allowance.
  f.serve("/dav/slow.epub", file);
  const auto fast = f.dav_task("slow.epub", size);
  EXPECT_EQ(f.run(fast).state, "COMPLETED") << f.lib.error_key_of(fast).value_or("");
}

// However large the announced length, a download's deadline is one a user would wait for.
TEST(online_import_run, the_download_deadline_is_at_most_an_hour) {
  ASSERT_FALSE(source_network_seam());
  EXPECT_EQ(source_download_allowance(0), std::chrono::minutes(5));
  EXPECT_EQ(source_download_allowance(16 * 1024 * 60), std::chrono::minutes(6));
  EXPECT_EQ(source_download_allowance(100'000'000), std::chrono::minutes(60));
  EXPECT_EQ(source_download_allowance(std::uint64_t{2} << 30), std::chrono::minutes(60));
}

// A library server rewrites the metadata inside each EPUB as it serves it: the book arrives a few hundred bytes
// longer (or shorter) than the length its catalogue lists. The answer's own length is what the transfer is held
// to; a body that ends before that length is still a broken transfer.
TEST(online_import_run, a_catalogue_length_is_a_hint_and_the_answer_is_its_own_measure) {
  RunFixture f;
  for (const int difference : {300, -300}) {
    const std::string name = "served" + std::to_string(difference) + ".epub";
    const auto file = f.book(name, "Served Book " + std::to_string(difference), 2000);
    const auto size = fs::file_size(file);
    const std::uint64_t listed = size - difference;
    f.serve("/opds/get/" + name, file);
    const auto id = f.lib.add_task(
        f.opds, "OPDS",
        json::object{{"href", f.server.origin() + "/opds/get/" + name}, {"name", name}, {"size", listed}}, listed);
    auto done = f.run(id);
    EXPECT_EQ(done.state, "COMPLETED") << difference << " " << f.lib.error_key_of(id).value_or("");
    EXPECT_EQ(done.bytes_downloaded, size);
  }
  const auto file = f.book("cut.epub", "Cut Book", 2000);
  f.serve("/opds/get/cut.epub", file, {{"cut_after", 1000}});
  const auto cut = f.lib.add_task(
      f.opds, "OPDS", json::object{{"href", f.server.origin() + "/opds/get/cut.epub"}, {"name", "cut.epub"}},
      fs::file_size(file));
  EXPECT_EQ(f.run(cut).state, "FAILED");
  EXPECT_EQ(f.publications(), 2);
}

TEST(online_import_run, truncated_wrong_and_bomb_like_files_are_refused_with_their_keys) {
  RunFixture f;
  const auto whole = f.book("whole.epub", "Whole", 5000);
  const std::string bytes = test::read_bytes(whole);
  const auto truncated = f.lib.dir.path() / "truncated.epub";
  { std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2); }
  const auto pdf = f.lib.dir.path() / "pdf.epub";
  { std::ofstream(pdf, std::ios::binary) << "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n"; }
  const auto page = f.lib.dir.path() / "page.epub";
  { std::ofstream(page, std::ios::binary) << "<!doctype html><html><body>not a book</body></html>"; }
  const auto bomb = f.book("bomb.epub", "Bomb");
  test::forge_zip_size(bomb, "OPS/filler.txt", 0xF0000000u);

  struct Case {
    const char* name;
    fs::path file;
    const char* key;
  } cases[] = {
      {"truncated.epub", truncated, "ONLINE_SOURCE_CONTENT_MISMATCH"},
      {"pdf.epub", pdf, "ONLINE_SOURCE_CONTENT_MISMATCH"},
      {"page.epub", page, "ONLINE_SOURCE_FORMAT_UNSUPPORTED"},
      {"bomb.epub", bomb, "ONLINE_SOURCE_SIZE_EXCEEDED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.serve(std::string("/dav/") + c.name, c.file);
    const auto id = f.dav_task(c.name);
    auto ended = f.run(id);
    EXPECT_EQ(ended.state, "REJECTED");
    EXPECT_EQ(f.lib.error_key_of(id).value_or(""), c.key);
    EXPECT_FALSE(ended.retryable);
    EXPECT_FALSE(fs::exists(task_staging_folder(f.lib.state, id)));
  }
  EXPECT_EQ(f.publications(), 0);
}

TEST(online_import_run, a_staged_file_that_no_longer_validates_during_the_import_fails_for_good) {
  RunFixture f;
  const auto id = f.dav_task("changed.epub");
  const fs::path folder = task_staging_folder(f.lib.state, id);
  fs::create_directories(folder);
  { std::ofstream(folder / "content.epub", std::ios::binary) << "<html><body>changed on disk</body></html>"; }
  f.lib.force(id, "state = 'IMPORTING', content_hash = 'abc', temp_relative_path = 'online-import-staging/" + id +
                      "/content.epub'");
  auto ended = f.run(id);
  EXPECT_EQ(ended.state, "FAILED");  // not left IMPORTING: a running import cannot become REJECTED
  EXPECT_EQ(f.lib.error_key_of(id).value_or(""), "ONLINE_SOURCE_FORMAT_UNSUPPORTED");
  EXPECT_FALSE(ended.retryable);
  EXPECT_FALSE(ended.lease_token);
  EXPECT_FALSE(fs::exists(folder));
}

TEST(online_import_run, work_cut_off_by_the_end_of_the_process_finishes_at_start_up_without_a_duplicate) {
  RunFixture f;
  const auto file = f.book("cut.epub", "Cut Book", 50'000);
  const auto size = fs::file_size(file);
  const std::string bytes = test::read_bytes(file);

  // Killed mid-download: the row still holds the dead process's lease and part of the file is staged.
  const auto downloading = f.dav_task("cut.epub", size);
  const fs::path folder = task_staging_folder(f.lib.state, downloading);
  fs::create_directories(folder);
  { std::ofstream(folder / "download.part", std::ios::binary) << bytes.substr(0, 20'000); }
  f.lib.force(downloading,
              "state = 'DOWNLOADING', lease_token = 'dead', lease_expires_at = '2999-01-01T00:00:00+00:00', "
              "bytes_downloaded = 20000, remote_etag = '\"v1\"', temp_relative_path = 'online-import-staging/" +
                  downloading + "/download.part'");
  f.serve("/dav/cut.epub", file, {{"ranged", true}});
  ASSERT_TRUE(resume_online_imports(f.lib.env()));
  ASSERT_TRUE(wait_for_import_runs_idle(std::chrono::seconds(60)));
  EXPECT_EQ(f.lib.task(downloading).state, "COMPLETED") << f.lib.error_key_of(downloading).value_or("");
  EXPECT_EQ(f.publications(), 1);

  // Killed after the library committed the import but before the task was completed: the restart completes the
  // task from the library's record instead of importing the file a second time.
  const auto other = f.book("other.epub", "Other Book");
  f.serve("/dav/other.epub", other);
  const auto importing = f.dav_task("other.epub");
  ASSERT_EQ(f.run(importing).state, "COMPLETED");
  ASSERT_EQ(f.publications(), 2);
  f.lib.force(importing,
              "state = 'IMPORTING', completed_at = NULL, imported_publication_id = NULL, lease_token = 'dead', "
              "lease_expires_at = '2999-01-01T00:00:00+00:00'");
  ASSERT_TRUE(resume_online_imports(f.lib.env()));
  ASSERT_TRUE(wait_for_import_runs_idle(std::chrono::seconds(60)));
  EXPECT_EQ(f.lib.task(importing).state, "COMPLETED") << f.lib.error_key_of(importing).value_or("");
  EXPECT_EQ(f.publications(), 2);
}

}  // namespace
}  // namespace brelm
