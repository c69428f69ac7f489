// The first-sync snapshot on its way from the loopback server to the staging table: a snapshot far larger than
// memory should hold goes through the stream and the spool without the process growing by its size, and a change
// too large to be stored is refused for good instead of being fetched again at every back-off.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <future>
#include <string>

#include "app/command_registry.hpp"
#include "app/dispatch_harness.hpp"
#include "platform/runtime.hpp"
#include "reader_api/reader_api_server.hpp"
#include "reader_api/sync_requests.hpp"
#include "sync/first_sync_confirmation.hpp"
#include "sync/first_sync_staging.hpp"
#include "sync/snapshot_spool.hpp"
#include "sync/sync_service.hpp"
#include "sync_fixture.hpp"

namespace brelm {
namespace {

constexpr const char* ACCOUNT = "5";  // the loopback server's account of "good-token", device "dev-1"
constexpr const char* TOKEN = "good-token";

test::ReaderApiServer& server() { return test::reader_api_server(); }

void fault(std::string_view route, std::string_view fault_json) { server().fault(route, fault_json); }

// A line of /proc/self/status in kB ("VmHWM", "VmRSS").
std::int64_t status_kb(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::stoll(line.substr(name.size() + 1));
  }
  return -1;
}

// Starts a new peak: the high-water mark falls back to what the process holds now.
bool reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

class first_sync_snapshot : public test::SyncStoreTest {
 protected:
  void SetUp() override { server().control("reset"); }
};

TEST_F(first_sync_snapshot, a_large_snapshot_is_staged_with_memory_far_below_its_size) {
  constexpr int COUNT = 40'000;
  constexpr int SIZE = 2'000;  // about 82 MB of answer
  fault("reader/sync/bootstrap",
        R"({"manySnapshot":{"count":)" + std::to_string(COUNT) + R"(,"size":)" + std::to_string(SIZE) + "}}");
  auto spool = SnapshotSpool::open(state().data_root);
  ASSERT_TRUE(spool);
  if (!reset_peak_memory()) GTEST_SKIP() << "the peak memory of the process cannot be reset here";
  const std::int64_t before_kb = status_kb("VmRSS");

  auto answer = stream_bootstrap(server().client(), TOKEN, "dev-1", "b-1",
                                 [&](RemoteChange&& change) { return static_cast<bool>(spool->append(change)); });
  ASSERT_TRUE(answer) << answer.error().error_key;
  auto staged = stage_bootstrap_rows(state(), ACCOUNT, spool->rows(), answer->cursor);
  ASSERT_TRUE(staged) << library_error_message(staged.error());

  const std::int64_t grown_kb = status_kb("VmHWM") - before_kb;
  // The answer's text alone is 82 MB and its parsed tree several times that; a stream holds a change at a time.
  EXPECT_LT(grown_kb, 24 * 1024) << "peak growth in kB";
  EXPECT_EQ(answer->change_count, static_cast<std::size_t>(COUNT));
  EXPECT_EQ(count("SELECT count(*) FROM reader_sync_staging WHERE account_id = '5'"), COUNT);
  EXPECT_EQ(text("SELECT entity_id || ' ' || length(snapshot_json) FROM reader_sync_staging WHERE server_seq = "
                 + std::to_string(COUNT)),
            "s" + std::to_string(COUNT - 1) + " " + std::to_string(SIZE + 11));
  EXPECT_EQ(text("SELECT phase FROM reader_sync_runtime WHERE account_id = '5'"), "AWAITING_CONFIRMATION");
}

TEST_F(first_sync_snapshot, a_first_sync_of_100000_shelves_is_applied_a_few_at_a_time_and_listed_at_once) {
  constexpr int COUNT = 100'000;
  constexpr int SIZE = 400;  // a name of 24 characters is kept; the rest only weighs on the snapshot
  add_account(ACCOUNT, true);
  fault("reader/sync/bootstrap",
        R"({"manySnapshot":{"count":)" + std::to_string(COUNT) + R"(,"size":)" + std::to_string(SIZE) + "}}");
  auto spool = SnapshotSpool::open(state().data_root);
  ASSERT_TRUE(spool);
  auto answer = stream_bootstrap(server().client(), TOKEN, "dev-1", "b-1",
                                 [&](RemoteChange&& change) { return static_cast<bool>(spool->append(change)); });
  ASSERT_TRUE(answer) << answer.error().error_key;
  ASSERT_TRUE(stage_bootstrap_rows(state(), ACCOUNT, spool->rows(), answer->cursor));

  if (!reset_peak_memory()) GTEST_SKIP() << "the peak memory of the process cannot be reset here";
  const std::int64_t before_kb = status_kb("VmRSS");
  auto confirmed = apply_confirmed_bootstrap(state(), ACCOUNT, {}, "CLOUD", {});
  ASSERT_TRUE(confirmed) << library_error_message(confirmed.error());
  // The snapshot's trees alone would be well above 60 MB; the store's own cache is a few MB.
  const std::int64_t grown_kb = status_kb("VmHWM") - before_kb;
  EXPECT_LT(grown_kb, 24 * 1024) << "peak growth in kB";
  RecordProperty("peak_growth_kb", std::to_string(grown_kb));
  EXPECT_EQ(count("SELECT count(*) FROM shelf WHERE is_deleted = 0"), COUNT);
  EXPECT_EQ(count("SELECT count(*) FROM reader_sync_staging"), 0);

  // The library window lists them in pages, each of which answers on the interface thread within its bound (a
  // loaded two-core machine; not a speed aim).
  CommandRegistry registry;
  register_all_commands(registry);
  test::Harness harness(std::move(registry));
  harness.dispatcher.managed().manage_state(state());
  std::size_t listed = 0;
  std::chrono::steady_clock::duration slowest{};
  for (;;) {
    const auto asked = std::chrono::steady_clock::now();
    auto page = harness.call("list_shelves", "{\"offset\":" + std::to_string(listed) + ",\"limit\":2000}");
    slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
    ASSERT_TRUE(page && page->ok);
    const std::size_t size = boost::json::parse(page->body).as_array().size();
    listed += size;
    if (size < 2000) break;
  }
  EXPECT_EQ(listed, static_cast<std::size_t>(COUNT));
  EXPECT_LT(slowest, std::chrono::seconds(1));
  RecordProperty("slowest_page_ms",
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
}

TEST_F(first_sync_snapshot, a_change_too_large_to_store_pauses_sync_instead_of_retrying) {
  auto credentials = std::make_shared<MemoryCredentialStore>();
  SyncEngine engine{AccountTokenStore(credentials)};
  auto worker = new_reader_api_client(server().base_url());
  ASSERT_TRUE(worker);
  exec("UPDATE reader_sync_client_state SET client_id = 'dev-1'");
  add_account(ACCOUNT, true);
  ASSERT_TRUE(engine.tokens.write_stored_token(ACCOUNT, TOKEN));
  fault("reader/sync/bootstrap", R"({"bigSnapshot":)" + std::to_string(READER_API_SNAPSHOT_CHANGE_LIMIT + 1) + "}");

  Runtime runtime;
  std::promise<SyncCycleOutcome> done;
  auto outcome = done.get_future();
  runtime.spawn([&]() -> Task<void> {
    done.set_value(co_await run_sync_cycle(runtime, nullptr, state(), *worker, engine, std::nullopt));
  });
  EXPECT_EQ(outcome.get().wait, SyncWait::long_wait());
  EXPECT_EQ(text("SELECT phase || '/' || last_error_key || '/' || coalesce(next_retry_at, 'none') "
                 "FROM reader_sync_runtime"),
            "PAUSED/SERVER_RESPONSE_INVALID/none");
  EXPECT_EQ(count("SELECT count(*) FROM reader_sync_staging"), 0);
}

}  // namespace
}  // namespace brelm
