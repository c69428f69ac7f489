// The failure record of a sync pass on a real database: the back-off table with its jitter bounds, the lost-session
// keys (exact case only), the pause of a failure that cannot heal, the offline/retrying phases, a database that
// cannot be read, and the local error mapping.
#include <gtest/gtest.h>

#include "core/app_state.hpp"
#include "platform/clock.hpp"
#include "platform/crypto.hpp"
#include "sync/sync_failure.hpp"
#include "sync_fixture.hpp"

namespace brelm {
namespace {

// Feeds API errors to record_sync_failure and checks both things it produces: the delay it returns
// and the runtime row it leaves for the account. Retryable failures run in sequence on one row, so
// the retry count carries from one call to the next and picks the next delay, while a permanent
// failure resets it to 0 and returns no delay. The tests without the fixture cover the arithmetic
// behind the delay, a database that cannot be opened, and the mapping of local errors to keys.
class sync_failure : public test::SyncStoreTest {
 protected:
  // The retry time differs on each run, so it is reduced to set or none; the rest of the row can
  // then be compared as fixed text.
  std::string runtime_row() {
    return text("SELECT phase || '|' || retry_count || '|' || COALESCE(last_error_key, '-') || '|' || "
                "CASE WHEN next_retry_at IS NULL THEN 'none' ELSE 'set' END FROM reader_sync_runtime "
                "WHERE account_id = 'acc'");
  }
};

TEST(sync_failure_delay, the_back_off_table_and_its_jitter_bounds) {
  const std::uint32_t bases[] = {2, 2, 4, 8, 16, 32, 64, 128, 240, 240, 240};
  for (std::uint32_t n = 0; n <= 10; ++n) EXPECT_EQ(sync_retry_base_delay(n), bases[n]) << n;
  EXPECT_EQ(sync_retry_base_delay(0xFFFFFFFFu), 240u);

  // The jitter is the whole 128-bit number modulo max(base/2, 1) + 1.
  EXPECT_EQ(sync_retry_jitter(2, "00000000-0000-4000-8000-000000000001"), 1u);
  // For base 2 the modulus is max(2/2, 1) + 1 = 2, so an odd number gives 1 and an even one 0.
  EXPECT_EQ(sync_retry_jitter(2, "00000000-0000-4000-8000-000000000002"), 0u);
  EXPECT_EQ(sync_retry_jitter(240, "ffffffff-ffff-ffff-ffff-ffffffffffff"), 57u);  // (2^128 - 1) mod 121
  EXPECT_EQ(sync_retry_jitter(240, "not a uuid"), 0u);
  // The eighth failure has base 240 and the jitter for this id is 57, as above: 240 + 57 = 297.
  EXPECT_EQ(sync_retry_delay(8, "ffffffff-ffff-ffff-ffff-ffffffffffff"), 297u);

  for (int i = 0; i < 200; ++i) {
    const std::string uuid = new_uuid_v4();
    const std::uint32_t first = sync_retry_delay(1, uuid);
    EXPECT_TRUE(first == 2 || first == 3) << first;
    for (std::uint32_t n : {8u, 9u, 1000u}) {
      const std::uint32_t later = sync_retry_delay(n, uuid);
      EXPECT_GE(later, 240u);
      // The jitter for base 240 goes up to 120, so the plain sum could be 360; the bound of 300
      // holds only if the delay is cut off there.
      EXPECT_LE(later, 300u);
    }
  }
}

TEST_F(sync_failure, retryable_failures_count_up_and_show_offline_or_retrying) {
  add_account("acc", true);
  struct Case {
    const char* key;
    const char* row;
    std::uint32_t min_delay, max_delay;
  } cases[] = {
      {"NETWORK_ERROR", "OFFLINE|1|NETWORK_ERROR|set", 2, 3},
      {"SERVER_UNREACHABLE", "OFFLINE|2|SERVER_UNREACHABLE|set", 4, 6},
      {"REQUEST_TIMEOUT", "RETRYING|3|REQUEST_TIMEOUT|set", 8, 12},
      {"SYNC_TIMEOUT", "RETRYING|4|SYNC_TIMEOUT|set", 16, 24},
      {"session_invalid", "RETRYING|5|session_invalid|set", 32, 48},  // not a lost session: case differs
  };
  // The calls share one row, so the order of the cases matters: the fifth has base 32 and a jitter
  // of 0 to 16, hence 32 to 48.
  for (const Case& c : cases) {
    auto delay = record_sync_failure(state(), "acc", make_reader_api_error(c.key, true));
    ASSERT_TRUE(delay) << c.key;
    EXPECT_GE(*delay, c.min_delay) << c.key;
    EXPECT_LE(*delay, c.max_delay) << c.key;
    EXPECT_EQ(runtime_row(), c.row);
  }
  const std::string next = text("SELECT next_retry_at FROM reader_sync_runtime");
  auto next_time = parse_rfc3339(next);
  ASSERT_TRUE(next_time) << next;
  // The last delay was at least 32 seconds; the bound of 31 leaves a second for the time spent
  // since the row was written.
  EXPECT_GT(*next_time, now() + std::chrono::seconds(31)) << next;
  EXPECT_LT(*next_time, now() + std::chrono::seconds(60)) << next;

  exec("UPDATE reader_sync_runtime SET retry_count = 20");
  auto late = record_sync_failure(state(), "acc", make_reader_api_error("HTTP_500", true));
  ASSERT_TRUE(late);
  EXPECT_GE(*late, 240u);
  EXPECT_LE(*late, 300u);
  EXPECT_EQ(runtime_row(), "RETRYING|21|HTTP_500|set");
}

TEST_F(sync_failure, lost_sessions_need_a_new_login_and_other_permanent_failures_pause) {
  for (const char* key : {"TOKEN_INVALID", "TOKEN_EXPIRED", "SESSION_INVALID", "SESSION_EXPIRED", "SESSION_NOT_FOUND"}) {
    exec("DELETE FROM reader_account_cache; DELETE FROM reader_sync_runtime;");
    add_account("acc", true);
    exec("INSERT INTO reader_sync_runtime (account_id, phase, retry_count, updated_at) "
         "VALUES ('acc', 'RETRYING', 4, '2024-01-01T00:00:00+00:00')");
    // The second round meets a row already at AUTH_REQUIRED; neither that nor the retryable flag
    // may change the outcome.
    for (bool retryable : {true, false}) {
      EXPECT_FALSE(record_sync_failure(state(), "acc", make_reader_api_error(key, retryable))) << key;
      EXPECT_EQ(runtime_row(), "AUTH_REQUIRED|0|SESSION_INVALID|none") << key;
      EXPECT_EQ(count("SELECT auth_required FROM reader_account_cache WHERE account_id = 'acc'"), 1) << key;
    }
  }

  exec("DELETE FROM reader_account_cache; DELETE FROM reader_sync_runtime;");
  add_account("acc", true);
  // This raises the count to 1 first, so the 0 expected below proves a reset.
  ASSERT_TRUE(record_sync_failure(state(), "acc", make_reader_api_error("NETWORK_ERROR", true)));
  EXPECT_FALSE(record_sync_failure(state(), "acc", make_reader_api_error("ACCOUNT_DEVICE_MISMATCH", false)));
  EXPECT_EQ(runtime_row(), "PAUSED|0|ACCOUNT_DEVICE_MISMATCH|none");
  EXPECT_EQ(count("SELECT auth_required FROM reader_account_cache WHERE account_id = 'acc'"), 0);
}

TEST(sync_failure_store, an_unreadable_database_still_gives_the_first_back_off) {
  test::TempDir dir{"sync-failure"};
  AppState state = create_app_state(dir.path() / "Brelm-Reader");
  std::filesystem::create_directories(state.database_path);  // a folder where the database should be
  // The count cannot be stored, so each call starts again as a first failure: base 2 plus a jitter
  // of 0 or 1.
  for (int i = 0; i < 20; ++i) {
    auto delay = record_sync_failure(state, "acc", make_reader_api_error("NETWORK_ERROR", true));
    ASSERT_TRUE(delay);
    EXPECT_TRUE(*delay == 2 || *delay == 3) << *delay;
  }
  // A lost session gives no delay even when nothing can be written down, so the fallback back-off
  // must not apply to it.
  EXPECT_FALSE(record_sync_failure(state, "acc", make_reader_api_error("SESSION_EXPIRED", true)));
}

TEST(sync_failure_errors, local_errors_keep_only_local_codes_and_are_retryable) {
  struct Case {
    LibraryError error;
    const char* key;
  } cases[] = {
      {LibraryError::database("locked"), "LOCAL_DATABASE_ERROR"},
      {LibraryError::io("disk full"), "LOCAL_FILE_ERROR"},
      {LibraryError::missing_file(), "LOCAL_SYNC_ERROR"},
      {LibraryError::other("LOCAL_STAGING_BROKEN"), "LOCAL_STAGING_BROKEN"},
      {LibraryError::other("SYNC_REJECTED"), "LOCAL_SYNC_ERROR"},
      {LibraryError::other("some message"), "LOCAL_SYNC_ERROR"},
  };
  // A code given to other() survives only if it starts with LOCAL_; SYNC_REJECTED and a plain
  // message both fall back to LOCAL_SYNC_ERROR.
  for (const Case& c : cases) EXPECT_EQ(to_local_sync_error(c.error), ReaderApiError(c.key, true)) << c.key;
  EXPECT_EQ(make_reader_api_error("ACCOUNT_SWITCHED", false), ReaderApiError("ACCOUNT_SWITCHED", false));
}

}  // namespace
}  // namespace brelm
