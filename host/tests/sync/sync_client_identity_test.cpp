// The installation's client id and the per-account outbox numbers on a real migrated database: one id for the life
// of the installation, numbers 1, 2, 3 per account independently, a rolled-back number handed out again, and no
// number without a client id.
#include <gtest/gtest.h>

#include <regex>

#include "db/sync_client_state.hpp"
#include "sync/outbox_events.hpp"
#include "sync_fixture.hpp"

namespace brelm {
namespace {

class sync_client_identity : public test::SyncStoreTest {
 protected:
  std::int64_t allocate(LibraryDatabase& c, const std::string& account) {
    auto next = next_account_sequence(c, account);
    EXPECT_TRUE(next) << next.error().detail();
    return next ? next->sequence : -1;
  }
};

TEST_F(sync_client_identity, the_client_id_is_made_once_and_kept) {
  exec("DELETE FROM reader_sync_client_state");
  auto first = ensure_sync_client(state());
  ASSERT_TRUE(first) << first.error().detail();
  EXPECT_TRUE(std::regex_match(*first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << *first;
  EXPECT_EQ(text("SELECT next_client_sequence || '|' || protocol_version FROM reader_sync_client_state"), "1|1");
  for (int i = 0; i < 3; ++i) {
    auto again = ensure_sync_client(state());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_client_state"), 1);
}

TEST_F(sync_client_identity, each_account_counts_from_one_and_a_rolled_back_number_comes_again) {
  auto client = ensure_sync_client(state());
  ASSERT_TRUE(client);
  auto c = db();
  auto first = next_account_sequence(c, "acc-a");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->client_id, *client);
  EXPECT_EQ(first->sequence, 1);
  EXPECT_EQ(count("SELECT next_sequence FROM reader_account_sequence WHERE account_id = 'acc-a'"), 2);
  EXPECT_EQ(allocate(c, "acc-a"), 2);
  EXPECT_EQ(allocate(c, "acc-b"), 1);
  EXPECT_EQ(allocate(c, "acc-a"), 3);

  {
    auto tx = c.begin_immediate();
    ASSERT_TRUE(tx);
    EXPECT_EQ(allocate(c, "acc-b"), 2);
    EXPECT_EQ(allocate(c, "acc-c"), 1);
  }  // dropped without commit: rolled back
  EXPECT_EQ(allocate(c, "acc-b"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_account_sequence WHERE account_id = 'acc-c'"), 0);
}

TEST_F(sync_client_identity, without_a_client_id_nothing_is_allocated) {
  exec("DELETE FROM reader_sync_client_state");
  auto c = db();
  EXPECT_FALSE(next_account_sequence(c, "acc-a"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_account_sequence"), 0);
}

}  // namespace
}  // namespace brelm
