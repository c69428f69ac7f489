// Transfers beside the rest of the process: more uploads and downloads than the blocking pool has threads, started
// through the runtime as the commands start them, leave the library listing and the sync pass's work answering;
// uploads that wait together for their publication's event all go up once it is acknowledged; and quitting while
// the loopback server stalls every transfer ends within seconds, leaving the tasks to the start-up recovery.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/background_stop.hpp"
#include "cloud/transfer_runs.hpp"
#include "cloud/transfer_store.hpp"
#include "cloud_fixture.hpp"
#include "db/library_listing.hpp"
#include "platform/crypto.hpp"
#include "platform/runtime.hpp"
#include "reader_api/reader_api_server.hpp"

namespace brelm {
namespace {

using test::ACCOUNT;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// More than the blocking pool's 8 threads.
constexpr int TRANSFERS = 10;
// What a loaded two-core machine needs for a listing of ten books, with room; the stalls below are far longer.
constexpr auto ANSWER_BOUND = seconds(8);

class cloud_transfer_pool : public test::CloudTest {
 protected:
  void SetUp() override { server().control("reset"); }
  void TearDown() override {
    runtime_.reset();
    resume_transfer_runners_for_tests();
    resume_reader_api_requests_for_tests();
  }
  test::ReaderApiServer& server() { return test::reader_api_server(); }
  Runtime& runtime() { return *runtime_; }

  // Runs `job` on the blocking pool as a command would and returns how long the answer took.
  template <class F>
  Clock::duration time_blocking_job(F job) {
    auto done = std::make_shared<std::promise<void>>();
    auto answered = done->get_future();
    const auto start = Clock::now();
    Runtime* rt = &runtime();
    rt->spawn([rt, job = std::move(job), done]() mutable -> Task<void> {
      auto pending = rt->run_blocking(std::move(job));
      (void)co_await std::move(pending);
      done->set_value();
    });
    if (answered.wait_for(seconds(60)) != std::future_status::ready) return seconds(60);
    return Clock::now() - start;
  }

  Clock::duration time_listing() {
    const AppState s = state();
    return time_blocking_job([s] { return list_publication_summaries(s).has_value(); });
  }

  bool wait_until(const std::function<bool()>& condition, Clock::duration bound) {
    const auto until = Clock::now() + bound;
    while (Clock::now() < until) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
  }

  std::optional<Runtime> runtime_{std::in_place};
};

TEST_F(cloud_transfer_pool, uploads_waiting_for_the_sync_leave_the_pool_free_and_all_go_up_once_it_pushed) {
  std::vector<UploadSource> sources;
  for (int i = 0; i < TRANSFERS; ++i) {
    const std::string n = std::to_string(i);
    const std::string bytes = "book number " + n;
    add_bound_book("p" + n, "c" + n, bytes);
    add_catalogue("c" + n, "EPUB", sha256_hex(bytes), "book" + n + ".epub", "NONE");
    add_task(test::TaskRow{.id = "t" + n, .direction = "UPLOAD", .cloud_id = "c" + n});
    auto source = load_upload_source(state(), ACCOUNT, "c" + n);
    ASSERT_TRUE(source) << library_error_message(source.error());
    sources.push_back(*source);
    exec("INSERT INTO reader_sync_outbox (event_id, owner_kind, account_id, device_id, device_sequence, entity_type, "
         "entity_id, operation, status, created_at) VALUES ('ev" + n + "', 'ACCOUNT', '5', 'dev-1', " +
         std::to_string(i + 1) + ", 'publication', 'p" + n + "', 'upsert', 'PENDING', '2024-01-01T00:00:00+00:00')");
  }
  for (int i = 0; i < TRANSFERS; ++i) {
    const std::string n = std::to_string(i);
    start_upload_runner(runtime(), run_for("t" + n, server().base_url()), sources[i], "ev" + n);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every upload is waiting for its event now

  EXPECT_LT(time_listing(), ANSWER_BOUND);
  // The sync pass pushes the events: its work gets a thread while ten uploads wait for it.
  const AppState s = state();
  EXPECT_LT(time_blocking_job([s] {
              auto db = open_connection(s);
              return db && db->execute("UPDATE reader_sync_outbox SET status = 'ACK'").has_value();
            }),
            ANSWER_BOUND);
  ASSERT_TRUE(wait_until(
      [&] { return count("SELECT count(*) FROM reader_transfer_task WHERE state = 'COMPLETED'") == TRANSFERS; },
      seconds(60)))
      << text("SELECT group_concat(task_id || ':' || state || ':' || coalesce(error_key, '-')) FROM "
              "reader_transfer_task");
}

TEST_F(cloud_transfer_pool, downloads_from_a_stalled_server_leave_the_listing_answering_and_quitting_bounded) {
  for (int i = 0; i < TRANSFERS; ++i) {
    const std::string n = std::to_string(i);
    add_catalogue("c" + n, "TXT", sha256_hex(n), "book" + n + ".txt");
    test::TaskRow row{.id = "d" + n, .cloud_id = "c" + n};
    row.expected_sha256 = sha256_hex(n);
    row.temporary_path = download_temporary_path(ACCOUNT, "d" + n);
    row.file_extension = "txt";
    add_task(row);
    std::filesystem::create_directories((state().data_root / *row.temporary_path).parent_path());
    // Every ticket request is answered only after a minute.
    server().fault("reader/publications/c" + n + "/download", R"({"delay": 60})");
  }
  for (int i = 0; i < TRANSFERS; ++i) {
    start_download_runner(runtime(), run_for("d" + std::to_string(i), server().base_url()));
  }
  ASSERT_TRUE(wait_until([&] { return server().requests_under("reader/publications/", "POST").size() >= 3; },
                         seconds(30)));

  EXPECT_LT(time_listing(), ANSWER_BOUND);

  // Quitting now: the requests in flight are abandoned, and the tasks stay RUNNING for the next start's recovery.
  const auto start = Clock::now();
  end_background_work(runtime());
  EXPECT_LT(Clock::now() - start, ANSWER_BOUND);
  EXPECT_EQ(count("SELECT count(*) FROM reader_transfer_task WHERE state = 'RUNNING' AND error_key IS NULL"),
            TRANSFERS);
}

}  // namespace
}  // namespace brelm
