// The sync endpoints against the loopback server's sync model: what each request sends (query, body members and
// their order, protocol version as a number), the answers it decodes, and the server's keys passed on with the
// retryable flag of the status.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "core/json/json_text.hpp"
#include "reader_api/api_response.hpp"
#include "reader_api/sync_requests.hpp"
#include "reader_api_server.hpp"
#include "sync/prepared_mutations.hpp"

namespace brelm {
namespace {

namespace json = boost::json;
using test::reader_api_server;

// The token the model accepts. Another one is answered with SESSION_INVALID, as the registration
// test shows.
constexpr std::string_view TOKEN = "good-token";

class reader_api_sync : public ::testing::Test {
 protected:
  // All tests of the program share one server process, so its state would carry over. The tests
  // count requests exactly and start their device sequences at 1, and both hold only after a
  // reset.
  void SetUp() override { server().control("reset"); }

  test::ReaderApiServer& server() { return reader_api_server(); }

  std::vector<json::object> requests_to(std::string_view route) { return server().requests_to(route); }

  void fault(std::string_view route, std::string_view fault_json) { server().fault(route, fault_json); }
};

// Builds a shelf change in which only the event, its sequence, the entity and the base version
// vary. The fixed time keeps two builds of the same batch identical. The payload's keys are
// deliberately not in ascending order here, so the sorted texts expected further down prove
// something.
PreparedMutation mutation(std::string event_id, std::int64_t seq, std::string entity_id, std::int64_t base) {
  PreparedMutation m;
  m.event_id = std::move(event_id);
  m.device_id = "dev-1";
  m.device_sequence = seq;
  m.entity_type = "SHELF";
  m.entity_id = std::move(entity_id);
  m.operation = "UPSERT";
  m.base_version = base;
  m.base_server_seq = 0;
  m.payload = json::object{{"name", "Read"}, {"color", "#5F8F7F"}, {"icon", "books"}, {"sortOrder", 1}};
  m.occurred_at = "2026-01-02T03:04:05+00:00";
  return m;
}

TEST_F(reader_api_sync, device_registration_sends_the_protocol_version_as_a_number) {
  ASSERT_TRUE(register_device(server().client(), TOKEN, "dev-1"));
  auto sent = requests_to("reader/devices/register");
  ASSERT_EQ(sent.size(), 1u);
  // The body is compared as text and not as parsed JSON, so this also fixes the order of the
  // members and a protocolVersion without quotes.
  EXPECT_EQ(sent[0].at("body").as_string(), R"({"deviceId":"dev-1","protocolVersion":1})");
  EXPECT_TRUE(sent[0].at("hasToken").as_bool());

  // Nothing of the record is used, yet an answer without one is no registration.
  fault("reader/devices/register", R"({"status":200,"body":"{\"code\":1000}"})");
  // A well-formed success without data may be retried, hence true. A body that cannot be read is
  // final, as the pull failures below show with false.
  EXPECT_EQ(register_device(server().client(), TOKEN, "dev-1").error(),
            (ReaderApiError{"SERVER_RESPONSE_INVALID", true}));
  EXPECT_EQ(register_device(server().client(), "other-token", "dev-1").error(),
            (ReaderApiError{"SESSION_INVALID", false}));
}

TEST_F(reader_api_sync, the_pull_cursor_goes_out_as_decimal_text_with_its_sign) {
  // The last cursor has 19 digits. Passing it through a double would round it to
  // 9223372036854775808, so the text checked below also shows that it stayed an integer all the
  // way.
  for (std::int64_t cursor : {std::int64_t{0}, std::int64_t{-5}, INT64_MAX}) {
    auto page = pull_changes(server().client(), TOKEN, cursor);
    ASSERT_TRUE(page) << cursor << " " << page.error().error_key;
    EXPECT_TRUE(page->changes.empty());
    EXPECT_FALSE(page->has_more);
  }
  auto sent = requests_to("reader/sync/pull");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].at("query").at("cursor").as_string(), "0");
  EXPECT_EQ(sent[1].at("query").at("cursor").as_string(), "-5");
  EXPECT_EQ(sent[2].at("query").at("cursor").as_string(), "9223372036854775807");
}

TEST_F(reader_api_sync, pull_failures_keep_the_servers_key_and_the_statuss_retry_flag) {
  struct Case {
    std::string fault;
    ReaderApiError error;
  };
  // The first two rows share one body, so only the status can explain their different flags: 429
  // may be retried and 400 may not. Without an errorKey in the body the key falls back to
  // READER_API_ERROR. The last row has status 200 but a cursor of 5.0, which the strict reading
  // refuses for good.
  const Case cases[] = {
      {R"({"status":429,"body":"{\"code\":7,\"message\":\"m\"}"})", {"READER_API_ERROR", true}},
      {R"({"status":400,"body":"{\"code\":7,\"message\":\"m\"}"})", {"READER_API_ERROR", false}},
      {R"({"status":409,"body":"{\"code\":7,\"errorKey\":\"FULL_RESYNC_REQUIRED\"}"})",
       {"FULL_RESYNC_REQUIRED", false}},
      {R"({"status":200,"body":"{\"code\":1000,\"data\":{\"changes\":[],\"nextCursor\":5.0,\"hasMore\":false}}"})",
       {"SERVER_RESPONSE_INVALID", false}},
  };
  for (const auto& c : cases) {
    fault("reader/sync/pull", c.fault);
    auto r = pull_changes(server().client(), TOKEN, 0);
    ASSERT_FALSE(r) << c.fault;
    EXPECT_EQ(r.error(), c.error) << c.fault << " -> " << r.error().error_key;
  }
  // The model's own compaction watermark answers the same key.
  server().control("settings", R"({"userId":5,"watermark":10})");
  // Cursor 3 lies below the watermark of 10, so the model can no longer serve the changes after it
  // and asks for a full resync.
  EXPECT_EQ(pull_changes(server().client(), TOKEN, 3).error().error_key, "FULL_RESYNC_REQUIRED");
}

TEST_F(reader_api_sync, push_then_pull_and_bootstrap_see_the_same_changes) {
  // Sequences 1 and 2 follow on from the reset without a gap, and base version 0 suits shelves the
  // model has not seen before.
  const std::vector<PreparedMutation> batch = {mutation("e1", 1, "shelf-a", 0), mutation("e2", 2, "shelf-b", 0)};
  auto pushed = push_mutations(server().client(), TOKEN, "dev-1", build_mutation_body(batch));
  ASSERT_TRUE(pushed) << pushed.error().error_key;
  ASSERT_EQ(pushed->results.size(), 2u);
  EXPECT_EQ(pushed->results[0].status, "APPLIED");
  EXPECT_EQ(pushed->results[1].entity_version, 1);

  // A repeated push is byte for byte the same request, and the server recognises its events.
  auto again = push_mutations(server().client(), TOKEN, "dev-1", build_mutation_body(batch));
  // The same event ids are sent again, and the server answers with a result rather than an error.
  // A caller that lost the first answer can therefore repeat the push.
  ASSERT_TRUE(again);
  EXPECT_EQ(again->results[0].status, "DUPLICATE");
  auto bodies = requests_to("reader/sync/push");
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].at("body"), bodies[1].at("body"));

  // With one change to a page the two shelves need two pulls. The second starts from the first
  // page's next_cursor, and has_more turns false once nothing is left.
  server().control("settings", R"({"pageSize":1})");
  auto first = pull_changes(server().client(), TOKEN, 0);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->changes.size(), 1u);
  EXPECT_TRUE(first->has_more);
  EXPECT_EQ(first->changes[0].entity_id, "shelf-a");
  auto second = pull_changes(server().client(), TOKEN, first->next_cursor);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->changes.at(0).entity_id, "shelf-b");
  EXPECT_FALSE(second->has_more);

  auto boot = request_bootstrap(server().client(), TOKEN, "dev-1", "b-1");
  ASSERT_TRUE(boot) << boot.error().error_key;
  // The cursor is 2 after two applied changes: the repeated push added nothing to the log.
  EXPECT_EQ(boot->cursor, 2);
  ASSERT_EQ(boot->snapshot.size(), 2u);
  // The snapshot is the payload with its keys sorted, plus an occurredAt member that mutation()
  // sets on the change and not in the payload.
  EXPECT_EQ(json::serialize(boot->snapshot[1].snapshot),
            R"({"color":"#5F8F7F","icon":"books","name":"Read","occurredAt":"2026-01-02T03:04:05+00:00","sortOrder":1})");
  auto sent = requests_to("reader/sync/bootstrap");
  EXPECT_EQ(sent.at(0).at("body").as_string(), R"({"bootstrapId":"b-1","deviceId":"dev-1","protocolVersion":1})");
}

TEST_F(reader_api_sync, the_push_body_is_compact_with_its_keys_in_ascending_order) {
  // Negative numbers and a null payload show that the writer keeps signs and writes the null out
  // instead of dropping the member.
  auto m = mutation("e1", -3, "shelf-a", 4);
  m.base_server_seq = -1;
  m.payload = json::value(nullptr);
  // Only the text is built here and nothing is sent. The protocol version stands both in each
  // mutation and in the request around them, and keys are sorted at both levels.
  EXPECT_EQ(push_request_body("dev-1", build_mutation_body({m})),
            R"({"deviceId":"dev-1","mutations":[{"baseServerSeq":-1,"baseVersion":4,"deviceId":"dev-1",)"
            R"("deviceSeq":-3,"entityId":"shelf-a","entityType":"SHELF","eventId":"e1",)"
            R"("occurredAt":"2026-01-02T03:04:05+00:00","operation":"UPSERT","payload":null,"protocolVersion":1}],)"
            R"("protocolVersion":1})");
  EXPECT_EQ(push_request_body("d", {}), R"({"deviceId":"d","mutations":[],"protocolVersion":1})");
}

TEST_F(reader_api_sync, a_sequence_gap_is_refused_as_sync_conflict_and_a_stale_base_as_a_conflict_result) {
  // After the reset the model expects sequence 1, so 9 leaves a gap. The request fails as a whole
  // and there are no results to look at.
  auto gap = push_mutations(server().client(), TOKEN, "dev-1", build_mutation_body({mutation("e9", 9, "s", 0)}));
  ASSERT_FALSE(gap);
  EXPECT_EQ(gap.error(), (ReaderApiError{"SYNC_CONFLICT", false}));

  ASSERT_TRUE(push_mutations(server().client(), TOKEN, "dev-1", build_mutation_body({mutation("e1", 1, "s", 0)})));
  // The shelf is at version 1, so a base of 7 does not match. The push itself still succeeds and
  // the refusal sits in the result, which means a caller has to check the status of each result
  // and not just that the call succeeded.
  auto stale = push_mutations(server().client(), TOKEN, "dev-1", build_mutation_body({mutation("e2", 2, "s", 7)}));
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->results.at(0).status, "CONFLICT");
  ASSERT_TRUE(stale->results[0].conflict);
  EXPECT_EQ(stale->results[0].conflict->at("version"), json::value(1));
}

TEST_F(reader_api_sync, a_lost_answer_is_replayed_with_its_original_outcome) {
  // The server commits, then the answer never arrives; the same request later names the same events.
  ASSERT_TRUE(push_mutations(server().client(), TOKEN, "dev-1", build_mutation_body({mutation("e1", 1, "s", 0)})));
  // Two different outcomes in one batch: e2 applies to the shelf created above, while e3 claims
  // base version 9 for an entity that was never pushed.
  const auto batch = build_mutation_body({mutation("e2", 2, "s", 0), mutation("e3", 3, "t", 9)});
  fault("reader/sync/push", R"({"drop":true})");
  // The client cannot tell a lost answer from a lost request, so the error is retryable and says
  // nothing about what the server has done.
  EXPECT_EQ(push_mutations(server().client(), TOKEN, "dev-1", batch).error(), (ReaderApiError{"NETWORK_ERROR", true}));
  auto replay = push_mutations(server().client(), TOKEN, "dev-1", batch);
  ASSERT_TRUE(replay) << replay.error().error_key;
  ASSERT_EQ(replay->results.size(), 2u);
  EXPECT_EQ(replay->results[0].status, "DUPLICATE");
  // A conflict stays a conflict: a replay never turns a refused change into an acknowledged one.
  EXPECT_EQ(replay->results[1].status, "CONFLICT");
  // The sequence stands at 2 for e1 and e2. Neither the refused e3 nor the replay moved it.
  EXPECT_EQ(json::parse(server().control("state")).at("5").at("seq"), json::value(2));
}

TEST_F(reader_api_sync, a_first_sync_snapshot_may_outgrow_the_cap_of_other_sync_answers) {
  // 65 MiB: over the cap of a page of changes, which stops it while it arrives, but under the snapshot's own.
  constexpr std::size_t SIZE = std::size_t{65} << 20;
  fault("reader/sync/pull", R"({"bigSnapshot":)" + std::to_string(SIZE) + "}");
  EXPECT_EQ(pull_changes(server().client(), TOKEN, 0).error(), (ReaderApiError{"SERVER_RESPONSE_INVALID", false}));
  // The same total of 65 MiB, but split into 65 changes of 1 MiB. One change of that size would
  // run into the limit for a single change, which the next test covers.
  fault("reader/sync/bootstrap", R"({"manySnapshot":{"count":65,"size":1048576}})");
  auto boot = request_bootstrap(server().client(), TOKEN, "dev-1", "b-big");
  ASSERT_TRUE(boot) << boot.error().error_key;
  ASSERT_EQ(boot->snapshot.size(), 65u);
  EXPECT_EQ(boot->cursor, 65);
  EXPECT_EQ(boot->snapshot[64].entity_id, "s64");
  EXPECT_EQ(boot->snapshot[64].snapshot.at("name").as_string().size(), 1048576u);
}

// A change larger than a page of changes could never come through a pull either: the same answer would be refused
// on every attempt, so the refusal is final.
TEST_F(reader_api_sync, a_snapshot_change_past_the_page_cap_is_refused_for_good) {
  // One byte more than the limit is asked for, so the test follows the constant if it changes.
  fault("reader/sync/bootstrap", R"({"bigSnapshot":)" + std::to_string(READER_API_SNAPSHOT_CHANGE_LIMIT + 1) + "}");
  std::size_t delivered = 0;
  auto boot = stream_bootstrap(server().client(), TOKEN, "dev-1", "b-1", [&](RemoteChange&&) {
    ++delivered;
    return true;
  });
  EXPECT_EQ(boot.error(), (ReaderApiError{"SERVER_RESPONSE_INVALID", false}));
  // The oversized change never reaches the callback, not even in part.
  EXPECT_EQ(delivered, 0u);
}

// The streamed reading agrees with the reading of the whole text on every body, whatever the order of the members,
// the array forms, or where a fault lies.
TEST_F(reader_api_sync, the_streamed_snapshot_reads_every_envelope_as_the_whole_text_does) {
  // An object with unsorted keys and awkward numbers such as -0 and 1.5 in its free value, and
  // below it a change in array form whose snapshot is null.
  const std::string c1 = R"({"serverSeq":1,"entityType":"SHELF","entityId":"a","operation":"UPSERT",)"
                         R"("entityVersion":2,"snapshot":{"z":1,"b":[true,null,-0,1.5]}})";
  const std::string c2 = R"([2,"PREFERENCE","p","DELETE",3,null])";
  // The bodies cover data before code, an envelope in array form, trailing blanks, a refusal that
  // still carries data, and null data. The unknown member "extra" holds a data and snapshot of its
  // own, which must not be delivered. The others are faulty: text after the end, repeated members,
  // a change that is no record, an object for the list, a missing cursor and a body that breaks
  // off.
  const std::vector<std::string> bodies = {
      R"({"code":1000,"message":"ok","data":{"snapshot":[)" + c1 + "," + c2 + R"(],"cursor":7}})",
      R"({"data":{"cursor":7,"snapshot":[)" + c1 + R"(]},"code":1000})",
      "[1000,null,[[" + c1 + "],3],null]",
      R"({"code":1000,"data":{"snapshot":[],"cursor":1}}  )" "\n",
      R"({"code":1000,"extra":{"data":{"snapshot":[5]}},"data":{"snapshot":[],"cursor":2}})",
      R"({"code":4001,"message":"no","data":{"snapshot":[)" + c1 + R"(],"cursor":1},"errorKey":"SYNC_BLOCKED"})",
      R"({"code":1000,"data":null})",
      R"({"code":1000,"data":{"snapshot":[)" + c1 + R"(],"cursor":1}} x)",
      R"({"code":1000,"data":{"snapshot":[{"serverSeq":1,"serverSeq":2}],"cursor":1}})",
      R"({"code":1000,"data":{"snapshot":[5],"cursor":1}})",
      R"({"code":1000,"data":{"snapshot":{"a":)" + c1 + R"(},"cursor":1}})",
      R"({"code":1000,"data":{"snapshot":[)" + c1 + R"(]}})",
      R"({"code":1000,"code":1000,"data":{"snapshot":[],"cursor":1}})",
      R"({"code":1000,"data":{"snapshot":[)" + c1 + "]",
  };
  for (const auto& body : bodies) {
    // Serializing escapes the body, quotes and line break included, so that it fits inside the
    // fault's JSON. The status stays 200, which leaves the body alone to decide the outcome.
    fault("reader/sync/bootstrap", json::serialize(json::object{{"status", 200}, {"body", body}}));
    // Changes are handed over while the answer is still being read, so some may be collected
    // before a later fault shows. The list is therefore compared only when the call succeeds.
    std::vector<RemoteChange> streamed;
    auto answer = stream_bootstrap(server().client(), TOKEN, "dev-1", "b-1", [&](RemoteChange&& change) {
      streamed.push_back(std::move(change));
      return true;
    });
    // The expected outcome comes from reading the whole text, so a new body needs no verdict
    // written by hand. The branches go from no envelope to a refusal to missing data, and that
    // order matters: the 4001 body carries data too, yet it has to report SYNC_BLOCKED.
    const auto whole = parse_api_response<BootstrapResponse>(body);
    if (!whole) {
      EXPECT_EQ(answer.error(), (ReaderApiError{"SERVER_RESPONSE_INVALID", false})) << body;
    } else if (whole->code != 1000) {
      EXPECT_EQ(answer.error(), (ReaderApiError{whole->error_key.value_or("READER_API_ERROR"), false})) << body;
    } else if (!whole->data) {
      // Only null or absent data is retryable. The flag is what sets this case apart from an
      // unreadable body, since both carry the same key.
      EXPECT_EQ(answer.error(), (ReaderApiError{"SERVER_RESPONSE_INVALID", true})) << body;
    } else {
      ASSERT_TRUE(answer) << body << " " << answer.error().error_key;
      EXPECT_EQ(answer->cursor, whole->data->cursor) << body;
      // A fatal check, because the loop below uses the same index for both lists.
      ASSERT_EQ(streamed.size(), whole->data->snapshot.size()) << body;
      for (std::size_t i = 0; i < streamed.size(); ++i) {
        // Comparing the written text covers all the members the record writes, free values
        // included, without naming them one by one.
        EXPECT_EQ(write_record_text(streamed[i]), write_record_text(whole->data->snapshot[i])) << body;
      }
    }
  }
}

}  // namespace
}  // namespace brelm
