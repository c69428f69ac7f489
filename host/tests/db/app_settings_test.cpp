// Application settings in a migrated database: what stored texts load as, stores that reach the state only after
// the write, and the clean-up notice that is read and removed in one step.
#include <gtest/gtest.h>

#include "db/app_settings.hpp"
#include "db/migrate_database.hpp"
#include "db_test_support.hpp"
#include "platform/clock.hpp"

namespace brelm {
namespace {

using test::open_db;
using test::query_text;

// Checks how settings kept as text rows of app_setting become typed values, each test starting
// from its own migrated database. Loads take an open connection, while the stores and the notice
// take the application state and open the database from its path. Raw rows are written with plain
// SQL, so loads also meet texts that the store functions are not used to produce. Every check goes
// through the row, the in-memory state or both.
class db_settings : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(migrate_database(root_.state)); }
  LibraryDatabase db() { return open_db(root_.state.database_path); }
  // Replaces the row, so loops can store one key again and again. The ASSERT leaves only this
  // helper, not the calling test.
  void store_raw(const char* key, const std::string& value) {
    auto connection = db();
    ASSERT_TRUE(connection.execute("INSERT OR REPLACE INTO app_setting VALUES (?1, ?2, 't')", key, value));
  }
  test::DataRoot root_;
};

TEST_F(db_settings, close_to_tray_is_off_only_for_the_exact_text_false) {
  auto connection = db();
  EXPECT_TRUE(load_close_to_tray(connection).value());  // no row
  // The text is compared as it stands, without trimming, case folding or JSON parsing: the quoted
  // form in the last case still counts as on.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"false", false}, {"False", true}, {" false", true}, {"0", true}, {"true", true}, {"\"false\"", true}};
  for (const auto& [text, expected] : cases) {
    store_raw(CLOSE_TO_TRAY_KEY, text);
    EXPECT_EQ(load_close_to_tray(connection).value(), expected) << "'" << text << "'";
  }
}

TEST_F(db_settings, the_cache_limit_loads_only_plain_numbers_within_16_to_2048) {
  auto connection = db();
  EXPECT_EQ(load_content_cache_limit(connection).value(), 128u);  // no row
  // Values outside the range fall back to 128 instead of being clamped: 4096 gives 128, not 2048,
  // and 8 gives 128, not 16. One leading plus is accepted, two are not, and the last text is too
  // large for 64 bits.
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"512", 512},  {"+64", 64},   {"2048", 2048}, {"16", 16},  {"4096", 128}, {"8", 128},
      {"abc", 128},  {"12.5", 128}, {"", 128},      {"-16", 128}, {"++64", 128}, {" 64", 128},
      {"99999999999999999999999", 128}};
  for (const auto& [text, expected] : cases) {
    store_raw(CONTENT_CACHE_LIMIT_KEY, text);
    EXPECT_EQ(load_content_cache_limit(connection).value(), expected) << "'" << text << "'";
  }
}

TEST_F(db_settings, stores_write_the_row_then_the_state) {
  ASSERT_TRUE(store_close_to_tray(root_.state, false));
  ASSERT_TRUE(store_content_cache_limit(root_.state, 256));
  EXPECT_FALSE(root_.state.close_to_tray->load());
  // The row holds megabytes and the state holds bytes: 256 * 1024 * 1024 = 268435456.
  EXPECT_EQ(root_.state.content_cache_limit_bytes->load(), 268435456u);
  auto connection = db();
  EXPECT_EQ(query_text(connection, "SELECT value_json FROM app_setting WHERE setting_key = 'close_to_tray'"), "false");
  EXPECT_EQ(query_text(connection, "SELECT value_json FROM app_setting WHERE setting_key = 'content_cache_max_mb'"),
            "256");
  const std::string written = query_text(connection, "SELECT updated_at FROM app_setting LIMIT 1");
  EXPECT_TRUE(parse_rfc3339(written).has_value()) << written;
  EXPECT_EQ(written.substr(written.size() - 6), "+00:00");

  // A store that cannot write leaves the state as it was.
  AppState broken = root_.state;
  // The failing stores use values that differ from the current ones, true against false and 1024
  // against 256, so a state changed before the write would show below. This relies on the copy
  // pointing at the same two values as root_.state.
  broken.database_path = root_.state.data_root;  // a folder: the open fails
  EXPECT_FALSE(store_close_to_tray(broken, true));
  EXPECT_FALSE(store_content_cache_limit(broken, 1024));
  EXPECT_FALSE(root_.state.close_to_tray->load());
  EXPECT_EQ(root_.state.content_cache_limit_bytes->load(), 268435456u);
}

TEST_F(db_settings, the_clean_up_notice_is_taken_once) {
  EXPECT_EQ(pop_resource_cleanup_notice(root_.state).value(), 0u);
  store_raw(RESOURCE_CLEANUP_NOTICE_KEY, "2");
  EXPECT_EQ(pop_resource_cleanup_notice(root_.state).value(), 2u);
  EXPECT_EQ(pop_resource_cleanup_notice(root_.state).value(), 0u);
  store_raw(RESOURCE_CLEANUP_NOTICE_KEY, "abc");
  EXPECT_EQ(pop_resource_cleanup_notice(root_.state).value(), 0u);

  // Unlike "abc", which reads as 0, a number that does not fit 32 unsigned bits is an error.
  // 4294967296 is 2^32, one past the largest value.
  for (const char* out_of_range : {"-1", "4294967296"}) {
    store_raw(RESOURCE_CLEANUP_NOTICE_KEY, out_of_range);
    auto taken = pop_resource_cleanup_notice(root_.state);
    ASSERT_FALSE(taken) << out_of_range;
    EXPECT_EQ(taken.error().kind(), LibraryError::Kind::Database);
    auto connection = db();
    EXPECT_EQ(query_text(connection, "SELECT value_json FROM app_setting WHERE setting_key = 'resource_cleanup_notice'"),
              out_of_range);  // rolled back: the row stays
  }
  // The upper bound itself, 2^32 - 1, is accepted. This store also replaces the row that the last
  // refused value left behind.
  store_raw(RESOURCE_CLEANUP_NOTICE_KEY, "4294967295");
  EXPECT_EQ(pop_resource_cleanup_notice(root_.state).value(), 4294967295u);
}

}  // namespace
}  // namespace brelm
