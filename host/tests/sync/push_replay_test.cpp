// A push answer lost on the way back: the same mutation sent again is answered with its original outcome by the
// loopback reader-account server, so a conflict is still recorded and the local edit is kept (never a silent
// "DUPLICATE" acknowledgement of something the server refused).
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "push_test_support.hpp"
#include "reader_api/reader_api_server.hpp"
#include "reader_api/sync_requests.hpp"
#include "sync/push_results.hpp"

namespace brelm {
namespace {

namespace json = boost::json;

std::string mutation(const std::string& event_id, std::int64_t device_seq, const std::string& entity_id,
                     std::int64_t base_version) {
  return json::serialize(json::object{{"eventId", event_id},
                                      {"deviceSeq", device_seq},
                                      {"entityType", "SHELF"},
                                      {"entityId", entity_id},
                                      {"operation", "UPSERT"},
                                      {"baseVersion", base_version},
                                      {"occurredAt", "2025-01-01T00:00:00+00:00"},
                                      {"payload", json::object{{"name", "Mine"}}}});
}

class sync_push_replay : public test::PushTest {
 protected:
  void SetUp() override {
    test::reader_api_server().control("reset");
    add_account("acc", true);
  }
  std::vector<MutationResult> push(const std::vector<std::string>& mutations) {
    auto client = build_reader_api_client(test::reader_api_server().base_url());
    EXPECT_TRUE(client);
    auto pushed = push_mutations(*client, "good-token", "dev-1", mutations);
    EXPECT_TRUE(pushed) << (pushed ? "" : pushed.error().error_key);
    return pushed ? pushed->results : std::vector<MutationResult>{};
  }
};

TEST_F(sync_push_replay, a_replayed_refusal_keeps_its_outcome_and_the_conflict_is_recorded) {
  const std::vector<std::string> batch{mutation("e-new", 1, "22222222-2222-4222-8222-222222222222", 0),
                                       mutation("e-stale", 2, "11111111-1111-4111-8111-111111111111", 3)};
  auto first = push(batch);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].status, "APPLIED");
  EXPECT_EQ(first[1].status, "CONFLICT");

  // The first answer never arrived; the batch goes again byte for byte.
  auto replay = push(batch);
  ASSERT_EQ(replay.size(), 2u);
  EXPECT_EQ(replay[0].status, "DUPLICATE") << "only what was applied replays as a duplicate";
  EXPECT_EQ(replay[1].status, "CONFLICT") << "a refusal replays as the refusal it was";

  exec("INSERT INTO shelf (id, name, sort_order, created_at, updated_at) VALUES "
       "('11111111-1111-4111-8111-111111111111', 'Mine', 0, 't', 't'), "
       "('22222222-2222-4222-8222-222222222222', 'New', 1, 't', 't')");
  add_event({.id = "e-new", .sequence = 1, .entity_id = "22222222-2222-4222-8222-222222222222"});
  add_event({.id = "e-stale", .sequence = 2, .entity_id = "11111111-1111-4111-8111-111111111111", .base_version = 3});
  auto applied = apply_push_results(state(), "acc", replay);
  ASSERT_TRUE(applied) << applied.error().detail();
  EXPECT_EQ(count("SELECT count(*) FROM reader_sync_conflict WHERE status = 'PENDING' AND conflict_kind = "
                  "'PUSH_CONFLICT'"),
            1);
  EXPECT_EQ(text("SELECT name FROM shelf WHERE id = '11111111-1111-4111-8111-111111111111'"), "Mine")
      << "the local edit is kept for the user";
}

// The server knows an event by its id, wherever it meets it again: twice in one batch, it is applied once.
TEST_F(sync_push_replay, an_event_twice_in_one_batch_is_applied_once) {
  const std::string twice = mutation("e-twice", 1, "33333333-3333-4333-8333-333333333333", 0);
  auto results = push({twice, twice});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].status, "APPLIED");
  EXPECT_EQ(results[1].status, "DUPLICATE");
  const json::value entities = json::parse(test::reader_api_server().control("entities", R"({"userId":5})"));
  ASSERT_EQ(entities.as_array().size(), 1u);
  EXPECT_EQ(entities.as_array()[0].at("version").as_int64(), 1);
}

}  // namespace
}  // namespace brelm
