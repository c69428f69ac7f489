// The upload and download runners against the loopback reader-account server: a book sent in server-sized parts,
// a session resumed from the parts the server holds, a failed part that resets the task and aborts the session,
// a download resumed with an open range and imported into the library, a ticket whose hash differs, the covers
// that follow a finished download, and a refusal that meets a task the user or a start moved meanwhile.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "cloud/transfer_files.hpp"
#include "cloud/transfer_recovery.hpp"
#include "cloud/transfer_runs.hpp"
#include "cloud/transfer_store.hpp"
#include "cloud_fixture.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/images.hpp"
#include "reader_api/api_response.hpp"
#include "reader_api/transfer_requests.hpp"
#include "reader_api/reader_api_server.hpp"

namespace brelm {
namespace {

namespace json = boost::json;
using test::ACCOUNT;
using test::TOKEN;

constexpr std::string_view BOOK = "0123456789";  // three parts of 4 bytes

class transfer_runner : public test::CloudTest {
 protected:
  // Parts of 4 bytes, so that a ten-byte book goes up in three.
  void SetUp() override {
    server().control("reset");
    server().control("settings", R"({"chunkSize":4})");
  }
  test::ReaderApiServer& server() { return test::reader_api_server(); }

  std::vector<json::object> requests(std::string_view prefix, std::string_view method = "") {
    return server().requests_under(prefix, method);
  }
  // Runs `runner` on a thread of its own and, once the model saw its request to `route` (whose answer a delay fault
  // holds back), sets the task's state to `meanwhile`; returns when the runner has ended.
  void meanwhile_runs(const std::string& route, const std::string& meanwhile, const std::function<void()>& runner) {
    std::thread running(runner);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (requests(route).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    exec("UPDATE reader_transfer_task SET state = '" + meanwhile + "'");
    running.join();
  }
  UploadSource upload_task(const std::string& task_id, const std::optional<std::string>& upload_id = std::nullopt) {
    const auto managed = add_bound_book("p1", "c1", std::string(BOOK));
    add_catalogue("c1", "EPUB", sha256_hex(BOOK), "book.epub", "NONE");
    test::TaskRow row{.id = task_id, .direction = "UPLOAD"};
    row.upload_id = upload_id;
    add_task(row);
    auto source = load_upload_source(state(), ACCOUNT, "c1");
    EXPECT_TRUE(source);
    return *source;
  }
};

TEST_F(transfer_runner, a_book_goes_up_in_parts_after_its_event_is_acknowledged) {
  const auto source = upload_task("t1");
  // The book was kept as the same book over the edition the cloud held: the upload makes it the cloud's file.
  exec("UPDATE reader_cloud_publication_cache SET content_hash = 'first-edition', cloud_file_state = 'READY'");
  add_publication_event("ev1", "p1", "ACK");
  upload_runner_task(run_for("t1", server().base_url()), source, std::string("ev1"));

  EXPECT_EQ(state_of("t1"), "COMPLETED/-");
  EXPECT_EQ(text("SELECT content_hash FROM reader_cloud_publication_cache WHERE cloud_publication_id = 'c1'"),
            sha256_hex(BOOK));
  EXPECT_EQ(count("SELECT bytes_completed FROM reader_transfer_task WHERE task_id = 't1'"), 10);
  EXPECT_EQ(text("SELECT cloud_file_state FROM reader_cloud_publication_cache WHERE cloud_publication_id = 'c1'"),
            "READY");
  EXPECT_EQ(text("SELECT group_concat(part_number || ':' || size_bytes || ':' || (sha256 <> ''), ',') FROM "
                 "(SELECT * FROM reader_transfer_part ORDER BY part_number)"),
            "1:4:1,2:4:1,3:2:1");
  const auto opened = requests("reader/uploads", "POST");
  ASSERT_FALSE(opened.empty());
  const auto body = json::parse(opened.front().at("body").as_string()).as_object();
  EXPECT_EQ(body.at("extension").as_string(), "epub");
  EXPECT_EQ(body.at("sha256").as_string(), sha256_hex(BOOK));
  const json::value blobs_value = json::parse(server().control("blobs"));
  const auto& blobs = blobs_value.as_object();
  bool stored = false;
  for (const auto& [k, v] : blobs) stored |= v.at("sha256").as_string() == sha256_hex(BOOK);
  EXPECT_TRUE(stored);
}

TEST_F(transfer_runner, a_resumed_session_sends_only_the_parts_the_server_lacks) {
  // The first attempt got parts 1 and 2 to the server before the process ended.
  auto client = server().client();
  auto open = build_api_request(client, HttpMethod::post, "reader/uploads");
  attach_json_body(*open, R"({"cloudPublicationId":"c1","sizeBytes":10})");
  auto session = decode_api_response<UploadSessionResponse>(std::move(*open), TOKEN);
  ASSERT_TRUE(session && session->upload_id);
  ASSERT_TRUE(upload_transfer_part(client, TOKEN, *session->upload_id, 1, "0123", sha256_hex("0123")));
  ASSERT_TRUE(upload_transfer_part(client, TOKEN, *session->upload_id, 2, "4567", sha256_hex("4567")));

  const auto source = upload_task("t1", session->upload_id);
  upload_runner_task(run_for("t1", server().base_url()), source, std::nullopt);  // no wait: a session exists

  EXPECT_EQ(state_of("t1"), "COMPLETED/-");
  const std::string parts = "reader/uploads/" + *session->upload_id + "/parts/";
  EXPECT_EQ(requests(parts + "1").size(), 1u);
  EXPECT_EQ(requests(parts + "2").size(), 1u);
  EXPECT_EQ(requests(parts + "3").size(), 1u);
  EXPECT_EQ(text("SELECT group_concat(part_number || ':' || (sha256 <> ''), ',') FROM "
                 "(SELECT * FROM reader_transfer_part ORDER BY part_number)"),
            "1:0,2:0,3:1");
}

TEST_F(transfer_runner, a_failed_part_resets_the_task_and_aborts_the_session) {
  const auto source = upload_task("t1");
  add_publication_event("ev1", "p1", "ACK");
  // A part size past the cap is refused before anything is allocated or stored.
  server().control("settings", R"({"chunkSize":68719476736})");
  upload_runner_task(run_for("t1", server().base_url()), source, std::string("ev1"));
  EXPECT_EQ(state_of("t1"), "ERROR/SERVER_RESPONSE_INVALID");
  EXPECT_EQ(count("SELECT count(*) FROM reader_transfer_task WHERE upload_id IS NOT NULL"), 0);
  EXPECT_TRUE(requests("reader/uploads/", "DELETE").empty());  // no session was stored, none to abort

  // A session that was opened and then fails: the parts go, the upload id goes, the server hears DELETE.
  server().control("settings", R"({"chunkSize":4})");
  exec("UPDATE reader_transfer_task SET state = 'RUNNING', error_key = NULL");
  auto client = server().client();
  auto open = build_api_request(client, HttpMethod::post, "reader/uploads");
  attach_json_body(*open, R"({"cloudPublicationId":"c1","sizeBytes":10})");
  auto session = decode_api_response<UploadSessionResponse>(std::move(*open), TOKEN);
  ASSERT_TRUE(session && session->upload_id);
  exec("UPDATE reader_transfer_task SET upload_id = '" + *session->upload_id + "'");
  server().control("fault", R"({"route":"reader/uploads/)" + *session->upload_id +
                                R"(/parts/2","fault":{"status":503,"body":""}})");
  upload_runner_task(run_for("t1", server().base_url()), source, std::nullopt);
  EXPECT_EQ(state_of("t1"), "ERROR/SERVER_UNAVAILABLE");
  EXPECT_EQ(count("SELECT count(*) FROM reader_transfer_part"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM reader_transfer_task WHERE upload_id IS NOT NULL"), 0);
  EXPECT_EQ(requests("reader/uploads/" + *session->upload_id, "DELETE").size(), 1u);
}

// The server's refusals of an upload end the task in ERROR with the server's key, for the user to start again: an
// account past its quota refuses the session, an expired session refuses its completion, and no cloud file is
// marked ready.
TEST_F(transfer_runner, the_servers_quota_and_expiry_refusals_end_the_task_with_their_key) {
  struct Case {
    const char* settings;
    const char* state;
  };
  for (const Case& c : {Case{R"({"chunkSize":4,"quotaBytes":9})", "ERROR/QUOTA_EXCEEDED"},
                        Case{R"({"chunkSize":4,"uploadLifetime":0})", "ERROR/UPLOAD_EXPIRED"}}) {
    server().control("reset");
    server().control("settings", c.settings);
    exec("DELETE FROM reader_transfer_part; DELETE FROM reader_transfer_task; DELETE FROM reader_sync_outbox; "
         "DELETE FROM reader_publication_binding; DELETE FROM reader_cloud_publication_cache; DELETE FROM publication; "
         "DELETE FROM asset");
    const auto source = upload_task("t1");
    add_publication_event("ev1", "p1", "ACK");
    upload_runner_task(run_for("t1", server().base_url()), source, std::string("ev1"));
    EXPECT_EQ(state_of("t1"), c.state) << c.settings;
    EXPECT_EQ(text("SELECT cloud_file_state FROM reader_cloud_publication_cache WHERE cloud_publication_id = 'c1'"),
              "NONE")
        << c.settings;
  }
}

// The server's refusal can meet the task in another state than RUNNING: the user paused it, a start put it back to
// PENDING, or the runner itself marked it failed. It ends failed with the server's key all the same, without the
// percentage and the session of the upload that can no longer finish; only a cancel stands.
TEST_F(transfer_runner, a_refusal_that_meets_the_task_in_another_state_ends_it_failed_with_its_key) {
  for (const char* meanwhile : {"PAUSED", "PENDING", "ERROR", "CANCELLED"}) {
    SCOPED_TRACE(meanwhile);
    server().control("reset");
    server().control("settings", R"({"chunkSize":4,"uploadLifetime":0})");
    exec("DELETE FROM reader_transfer_part; DELETE FROM reader_transfer_task; DELETE FROM reader_publication_binding; "
         "DELETE FROM reader_cloud_publication_cache; DELETE FROM publication; DELETE FROM asset");
    // Every part is on the server; the session expired before its completion is asked for.
    auto client = server().client();
    auto open = build_api_request(client, HttpMethod::post, "reader/uploads");
    attach_json_body(*open, R"({"cloudPublicationId":"c1","sizeBytes":10})");
    auto session = decode_api_response<UploadSessionResponse>(std::move(*open), TOKEN);
    ASSERT_TRUE(session && session->upload_id);
    for (int n = 1; n <= 3; ++n) {
      const std::string part(BOOK.substr(static_cast<std::size_t>(n - 1) * 4, 4));
      ASSERT_TRUE(upload_transfer_part(client, TOKEN, *session->upload_id, n, part, sha256_hex(part)));
    }
    const std::string complete = "reader/uploads/" + *session->upload_id + "/complete";
    server().fault(complete, R"({"delay":2})");
    const auto source = upload_task("t1", session->upload_id);

    meanwhile_runs(complete, meanwhile,
                   [&] { upload_runner_task(run_for("t1", server().base_url()), source, std::nullopt); });

    ASSERT_EQ(requests(complete).size(), 1u);
    if (std::string(meanwhile) == "CANCELLED") {
      EXPECT_EQ(state_of("t1"), "CANCELLED/-");
      continue;
    }
    EXPECT_EQ(state_of("t1"), "ERROR/UPLOAD_EXPIRED");
    EXPECT_EQ(count("SELECT bytes_completed FROM reader_transfer_task WHERE task_id = 't1'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM reader_transfer_task WHERE upload_id IS NOT NULL"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM reader_transfer_part"), 0);
  }
}

TEST_F(transfer_runner, a_source_shorter_than_recorded_fails_with_a_file_error_before_its_last_part) {
  const auto source = upload_task("t1");
  add_publication_event("ev1", "p1", "ACK");
  // The file lost its tail after the start command checked it: the last part cannot be read whole.
  ASSERT_TRUE(write_file_atomic(state().data_root / source.managed_relative_path, std::string(BOOK.substr(0, 9))));
  upload_runner_task(run_for("t1", server().base_url()), source, std::string("ev1"));
  EXPECT_EQ(state_of("t1"), "ERROR/LOCAL_FILE_ERROR");  // the key, which the interface words
  EXPECT_EQ(requests("reader/uploads/", "POST").size(), 2u);  // parts 1 and 2 went, part 3 did not
  EXPECT_EQ(requests("reader/uploads/", "DELETE").size(), 1u);  // the session is aborted
}

class transfer_download : public transfer_runner {
 protected:
  void seed(const std::string& cloud_id, const std::string& bytes) {
    server().control("blob", R"({"key":"f-)" + cloud_id + R"(","hex":")" + to_hex(bytes) +
                                 R"(","cloudPublicationId":")" + cloud_id + R"("})");
  }
  std::string download_task(const std::string& id, const std::string& hash) {
    const std::string temporary = download_temporary_path(ACCOUNT, id);
    test::TaskRow row{.id = id, .cloud_id = "c9"};
    row.expected_sha256 = hash;
    row.temporary_path = temporary;
    row.file_extension = "txt";
    add_task(row);
    std::filesystem::create_directories((state().data_root / temporary).parent_path());
    return temporary;
  }
};

TEST_F(transfer_download, a_partial_file_resumes_with_a_range_and_lands_through_the_import) {
  const std::string book = "Chapter one\nIt was a bright cold day in April.\n";
  seed("c9", book);
  add_catalogue("c9", "TXT", sha256_hex(book), "april.txt");
  const auto temporary = download_task("d1", sha256_hex(book));
  ASSERT_TRUE(write_file_atomic(state().data_root / temporary, book.substr(0, 12)));

  download_runner_task(run_for("d1", server().base_url()));

  EXPECT_EQ(state_of("d1"), "COMPLETED/-");
  const auto gets = requests("reader/files/", "GET");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].at("headers").at("Range").as_string(), "bytes=12-");
  EXPECT_EQ(count("SELECT bytes_completed FROM reader_transfer_task WHERE task_id = 'd1'"),
            static_cast<std::int64_t>(book.size()));
  // The library holds the book, bound to the cloud publication, with the catalogue's title.
  EXPECT_EQ(text("SELECT p.title || '|' || a.content_hash FROM reader_publication_binding b JOIN publication p ON "
                 "p.id = b.local_publication_id JOIN asset a ON a.id = p.source_asset_id "
                 "WHERE b.cloud_publication_id = 'c9' AND b.file_resolution = 'LOCAL'"),
            "Cloud Title|" + sha256_hex(book));
  EXPECT_FALSE(std::filesystem::exists(state().data_root / temporary));
}

// The cloud took another edition of a book this device holds: a download the user starts puts the cloud's edition
// in place of the file here, in the same book, instead of importing it beside the book and refusing it.
TEST_F(transfer_download, another_edition_replaces_the_file_of_the_bound_book) {
  const std::string first = "Chapter one\nThe first edition of the quay.\n";
  const std::string second = "Chapter one\nThe second edition of the quay, revised.\n";
  seed("c9", first);
  add_catalogue("c9", "TXT", sha256_hex(first), "quay.txt");
  download_task("d1", sha256_hex(first));
  download_runner_task(run_for("d1", server().base_url()));
  ASSERT_EQ(state_of("d1"), "COMPLETED/-");
  const std::string book = text("SELECT local_publication_id FROM reader_publication_binding WHERE "
                                "cloud_publication_id = 'c9'");

  seed("c9", second);
  exec("UPDATE reader_cloud_publication_cache SET content_hash = '" + sha256_hex(second) + "'");
  download_task("d2", sha256_hex(second));
  download_runner_task(run_for("d2", server().base_url()));

  EXPECT_EQ(state_of("d2"), "COMPLETED/-");
  EXPECT_EQ(text("SELECT b.local_publication_id || '|' || a.content_hash || '|' || "
                 "(SELECT count(*) FROM publication) FROM reader_publication_binding b JOIN publication p "
                 "ON p.id = b.local_publication_id JOIN asset a ON a.id = p.source_asset_id "
                 "WHERE b.cloud_publication_id = 'c9'"),
            book + "|" + sha256_hex(second) + "|1");
}

TEST_F(transfer_download, a_ticket_with_another_hash_is_refused_before_any_byte) {
  seed("c9", "the server's bytes");
  add_catalogue("c9", "TXT", sha256_hex("what the catalogue promised"), "x.txt");
  download_task("d1", sha256_hex("what the catalogue promised"));
  download_runner_task(run_for("d1", server().base_url()));
  EXPECT_EQ(state_of("d1"), "ERROR/HASH_MISMATCH");
  EXPECT_TRUE(requests("reader/files/").empty());
  EXPECT_EQ(count("SELECT count(*) FROM publication"), 0);
}

// The ticket's answer meets a download the user paused or a start put back: a refusal ends it failed with its key;
// a transient failure leaves the paused download paused, its bytes kept for the user's resume, and the scheduler
// does not take it up unasked.
TEST_F(transfer_download, a_refusal_that_meets_the_task_in_another_state_ends_it_failed_with_its_key) {
  struct Case {
    const char* meanwhile;
    const char* answer;
    const char* ends;
  };
  const char* refused = R"({"delay":2,"status":404,"body":{"code":4000,"message":"CLOUD_FILE_NOT_READY",)"
                        R"("data":null,"errorKey":"CLOUD_FILE_NOT_READY"}})";
  const char* unavailable = R"({"delay":2,"status":503,"body":""})";
  for (const Case& c : {Case{"PAUSED", refused, "ERROR/CLOUD_FILE_NOT_READY"},
                        Case{"PENDING", refused, "ERROR/CLOUD_FILE_NOT_READY"},
                        Case{"PAUSED", unavailable, "PAUSED/-"}, Case{"PENDING", unavailable, "ERROR/SERVER_UNAVAILABLE"}}) {
    SCOPED_TRACE(std::string(c.meanwhile) + " " + c.answer);
    server().control("reset");
    exec("DELETE FROM reader_transfer_task; DELETE FROM reader_cloud_publication_cache");
    seed("c9", "the cloud's bytes");
    add_catalogue("c9", "TXT", sha256_hex("the cloud's bytes"), "x.txt");
    download_task("d1", sha256_hex("the cloud's bytes"));
    const std::string ticket = "reader/publications/c9/download";
    server().fault(ticket, c.answer);

    meanwhile_runs(ticket, c.meanwhile, [&] { download_runner_task(run_for("d1", server().base_url())); });

    ASSERT_EQ(requests(ticket).size(), 1u);
    EXPECT_EQ(state_of("d1"), c.ends);
  }
}

TEST_F(transfer_download, a_file_that_does_not_verify_is_deleted_and_marked) {
  // The server sends other bytes of the same length under the promised hash: only the verification catches it.
  const std::string promised = "promised bytes!";
  seed("c9", promised);
  add_catalogue("c9", "TXT", sha256_hex(promised), "x.txt");
  const auto temporary = download_task("d1", sha256_hex(promised));
  ASSERT_TRUE(write_file_atomic(state().data_root / temporary, "XXXXXXX"));  // a stale, wrong beginning
  download_runner_task(run_for("d1", server().base_url()));
  EXPECT_EQ(state_of("d1"), "ERROR/HASH_MISMATCH");
  EXPECT_FALSE(std::filesystem::exists(state().data_root / temporary));
  EXPECT_EQ(count("SELECT count(*) FROM publication"), 0);
}

// A tampered file on the server: its answer arrives whole, as its own length says, but shorter or longer than the
// ticket promised. That is the content, not the network: the task is marked, not retried, and the bytes go.
TEST_F(transfer_download, a_whole_answer_of_another_length_is_a_hash_mismatch) {
  const std::string promised = "the whole promised book";
  for (const std::string served : {"the whole", "the whole promised book, and more"}) {
    server().control("reset");
    exec("DELETE FROM reader_transfer_task");
    exec("DELETE FROM reader_cloud_publication_cache");
    seed("c9", promised);
    add_catalogue("c9", "TXT", sha256_hex(promised), "x.txt");
    const auto temporary = download_task("d1", sha256_hex(promised));
    const json::object fault{{"status", 200}, {"body", served}};
    server().control("fault", json::serialize(json::object{{"route", "reader/files/*"}, {"fault", fault}}));
    download_runner_task(run_for("d1", server().base_url()));
    EXPECT_EQ(state_of("d1"), "ERROR/HASH_MISMATCH") << served;
    EXPECT_FALSE(std::filesystem::exists(state().data_root / temporary)) << served;
    EXPECT_EQ(count("SELECT count(*) FROM publication"), 0) << served;
  }
}

TEST_F(transfer_download, a_download_cut_by_the_end_of_the_process_resumes_after_the_next_start) {
  std::string book;
  for (int i = 0; i < 4000; ++i) book += "line " + std::to_string(i) + " of a long cloud book\n";
  seed("c9", book);
  add_catalogue("c9", "TXT", sha256_hex(book), "long.txt");
  const auto temporary = download_task("d1", sha256_hex(book));
  // The server sends half of the file, then stalls; the process ends meanwhile.
  server().control("fault", R"({"route":"reader/files/*","fault":{"stall":1.5}})");
  std::thread runner([&] { download_runner_task(run_for("d1", server().base_url())); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stop_transfer_runners();
  runner.join();
  resume_transfer_runners_for_tests();
  EXPECT_EQ(state_of("d1"), "RUNNING/-");  // left as it was, for the start-up recovery
  const auto kept = std::filesystem::file_size(state().data_root / temporary);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, book.size());

  // The next start: the recovery pauses it, the scheduler claims it, the runner continues from the file's end.
  ASSERT_TRUE(recover_interrupted_transfers(state()));
  EXPECT_EQ(state_of("d1"), "PAUSED/INTERRUPTED");
  auto claimed = claim_resumable_downloads(state(), ACCOUNT);
  ASSERT_TRUE(claimed);
  EXPECT_EQ(*claimed, std::vector<std::string>{"d1"});
  download_runner_task(run_for("d1", server().base_url()));
  EXPECT_EQ(state_of("d1"), "COMPLETED/-");
  const auto gets = requests("reader/files/", "GET");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[1].at("headers").at("Range").as_string(), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(text("SELECT a.content_hash FROM reader_publication_binding b JOIN publication p ON "
                 "p.id = b.local_publication_id JOIN asset a ON a.id = p.source_asset_id "
                 "WHERE b.cloud_publication_id = 'c9'"),
            sha256_hex(book));
}

TEST_F(transfer_download, a_finished_download_queues_the_missing_covers_and_sends_one_at_once) {
  // Two bound books whose cloud copies have no cover yet, each with a real cover image on this device.
  for (const std::string id : {"1", "2"}) {
    add_bound_book("p" + id, "c" + id, "book " + id);
    add_catalogue("c" + id, "EPUB", sha256_hex("book " + id), id + ".epub");
    const std::string cover = "library/p" + id + "/cover.png";
    auto png = encode_png(Image{8, 8, 3, std::vector<std::uint8_t>(8 * 8 * 3, 90)}, PngEffort::Fast);
    ASSERT_TRUE(png);
    ASSERT_TRUE(write_file_atomic(state().data_root / cover, *png));
    exec("UPDATE publication SET cover_relative_path = '" + cover + "' WHERE id = 'p" + id + "'");
  }
  const std::string book = "Chapter one\nA short book.\n";
  seed("c9", book);
  add_catalogue("c9", "TXT", sha256_hex(book), "short.txt");
  download_task("d1", sha256_hex(book));

  download_runner_task(run_for("d1", server().base_url()));

  EXPECT_EQ(state_of("d1"), "COMPLETED/-");
  // Both covers are queued; the pass after a transfer takes one of them only.
  const auto sent = requests("reader/blobs/covers", "POST");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(count("SELECT count(*) FROM reader_cloud_publication_cache WHERE cover_blob_id IS NOT NULL"), 1);
  EXPECT_EQ(text("SELECT group_concat(state) FROM reader_cover_upload_task"), "PENDING");
  EXPECT_EQ(count("SELECT count(*) FROM reader_cover_upload_task t JOIN reader_cloud_publication_cache c ON "
                  "c.cloud_publication_id = t.cloud_publication_id WHERE c.cover_blob_id IS NULL"),
            1)
      << "the one left queued is the one without a blob";
}

}  // namespace
}  // namespace brelm
