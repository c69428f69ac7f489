// Freezing outbox events into their push form: the stored text, what a frozen event keeps, the occurrence time,
// and the refusals of damaged stored forms.
#include <gtest/gtest.h>

#include "core/library_error.hpp"
#include "platform/clock.hpp"
#include "push_test_support.hpp"
#include "sync/prepared_mutations.hpp"

namespace brelm {
namespace {

// The tests queue rows in reader_sync_outbox, pass one at a time to prepare_outbox_mutation inside
// a write transaction, and compare the returned PreparedMutation with the text left in
// prepared_payload_json and prepared_mutation_json. The first preparation builds the payload from
// current rows and stores it; later ones have to answer from what was stored. Several tests
// therefore change the source rows, or plant a stored form with add_event, before preparing again.
// Refusals are checked by message or error code.
constexpr const char* SHELF_ID = "0b2c6d1e-3f4a-4b5c-8d6e-7f8091a2b3c4";

class sync_prepared_mutations : public test::PushTest {
 protected:
  // The shelf row is the source of the shelf payloads below: color, icon, name and sort_order 3
  // come back as color, icon, name and sortOrder.
  void SetUp() override {
    exec(std::string("INSERT INTO shelf (id, name, sort_order, created_at, updated_at, color, icon) VALUES ('") +
         SHELF_ID + "', 'Sci-Fi', 3, 't', 't', '#112233', 'rocket')");
  }
  // Commits only after a successful preparation, because the tests read the frozen columns back
  // from the outbox afterwards. An error from any of the three steps is handed on unchanged, so a
  // test can check its text.
  LibraryResult<PreparedMutation> prepare(const std::string& id) const {
    auto c = db();
    auto tx = c.begin_immediate();
    if (!tx) return tx.error();
    auto m = prepare_outbox_mutation(c, "acc", event(id));
    if (!m) return m.error();
    if (auto done = tx->commit(); !done) return done.error();
    return m;
  }
  // The name is pasted into the SELECT as it stands, so an expression such as json_extract(...)
  // works as well as a plain column. A column that is NULL reads as the text <null>.
  std::string column(const std::string& name, const std::string& id) const {
    return text("SELECT " + name + " FROM reader_sync_outbox WHERE event_id = '" + id + "'");
  }
};

TEST_F(sync_prepared_mutations, first_preparation_freezes_payload_and_mutation_in_declared_order) {
  // The event's own payload says "old" while the shelf row says "Sci-Fi". The expected payload has
  // the row's name, so an existing row takes precedence over what the event was queued with.
  add_event({.id = "e1", .sequence = 4, .entity_id = SHELF_ID, .payload = "{\"name\":\"old\"}", .base_version = 2});
  auto m = prepare("e1");
  ASSERT_TRUE(m) << m.error().detail();
  const std::string payload = "{\"color\":\"#112233\",\"icon\":\"rocket\",\"name\":\"Sci-Fi\",\"sortOrder\":3}";
  EXPECT_EQ(column("prepared_payload_json", "e1"), payload);
  // The stored form uses snake_case names in a fixed order that is not alphabetical, and the
  // payload sits inside it as an object, not as a quoted string. The comparison is by bytes, so
  // reordering members breaks it.
  EXPECT_EQ(column("prepared_mutation_json", "e1"),
            std::string("{\"event_id\":\"e1\",\"device_id\":\"dev\",\"device_sequence\":4,\"entity_type\":\"SHELF\","
                        "\"entity_id\":\"") +
                SHELF_ID + "\",\"operation\":\"UPSERT\",\"base_version\":2,\"base_server_seq\":0,\"payload\":" +
                payload + ",\"occurred_at\":\"2025-01-01T00:00:00+00:00\",\"protocol_version\":1}");
  EXPECT_EQ(m->entity_id, SHELF_ID);
  std::string body;
  append_mutation_request_json(body, *m);
  // The request form names the same values in camelCase, keys in ascending byte order.
  EXPECT_EQ(body, std::string("{\"baseServerSeq\":0,\"baseVersion\":2,\"deviceId\":\"dev\",\"deviceSeq\":4,"
                              "\"entityId\":\"") +
                      SHELF_ID + "\",\"entityType\":\"SHELF\",\"eventId\":\"e1\",\"occurredAt\":"
                      "\"2025-01-01T00:00:00+00:00\",\"operation\":\"UPSERT\",\"payload\":" + payload +
                      ",\"protocolVersion\":1}");
}

TEST_F(sync_prepared_mutations, a_frozen_event_goes_out_as_stored_whatever_changed_since) {
  add_event({.id = "e1", .sequence = 4, .entity_id = SHELF_ID});
  auto first = prepare("e1");
  ASSERT_TRUE(first);
  const std::string stored = column("prepared_mutation_json", "e1");
  // Both sources of the mutation change here, the shelf and the event row. Building it again would
  // give the name "Renamed", sequence 9 and base version 5 in place of "Sci-Fi", 4 and 2.
  exec("UPDATE shelf SET name = 'Renamed'; UPDATE reader_sync_outbox SET device_sequence = 9, base_version = 5");
  auto second = prepare("e1");
  ASSERT_TRUE(second) << second.error().detail();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(column("prepared_mutation_json", "e1"), stored);
}

TEST_F(sync_prepared_mutations, preparing_twice_in_one_transaction_returns_the_stored_mutation) {
  add_event({.id = "e1", .entity_id = SHELF_ID});
  auto c = db();
  auto tx = c.begin_immediate();
  ASSERT_TRUE(tx);
  // Both calls run on c within one open transaction, so the second comes after the first has
  // frozen the event but before anything is committed.
  auto first = prepare_outbox_mutation(c, "acc", event("e1"));
  auto second = prepare_outbox_mutation(c, "acc", event("e1"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
}

TEST_F(sync_prepared_mutations, damaged_stored_forms_are_refused) {
  // A complete stored mutation from which the cases depart in one way each. The last lines of the
  // test parse it as it is, which shows that the departures are what gets refused.
  const std::string good =
      "{\"event_id\":\"e1\",\"device_id\":\"dev\",\"device_sequence\":1,\"entity_type\":\"SHELF\",\"entity_id\":\"x\","
      "\"operation\":\"UPSERT\",\"base_version\":0,\"base_server_seq\":0,\"payload\":{},\"occurred_at\":\"t\","
      "\"protocol_version\":1}";
  struct Case {
    const char* name;
    // Each case fills one of the two and leaves the other empty, which decides whether the
    // mutation or the payload text is reported as corrupt.
    std::optional<std::string> mutation, payload;
    const char* error;
  } cases[] = {
      {"no occurred_at", "{\"event_id\":\"e1\",\"device_id\":\"dev\",\"device_sequence\":1,\"entity_type\":\"SHELF\","
                         "\"entity_id\":\"x\",\"operation\":\"UPSERT\",\"base_version\":0,\"base_server_seq\":0,"
                         "\"payload\":{},\"protocol_version\":1}",
       std::nullopt, MUTATION_SNAPSHOT_CORRUPT_TEXT},
      {"trailing text", good + "x", std::nullopt, MUTATION_SNAPSHOT_CORRUPT_TEXT},
      {"sequence as text", "{\"event_id\":\"e1\",\"device_id\":\"dev\",\"device_sequence\":\"1\",\"entity_type\":"
                           "\"SHELF\",\"entity_id\":\"x\",\"operation\":\"UPSERT\",\"base_version\":0,"
                           "\"base_server_seq\":0,\"payload\":{},\"occurred_at\":\"t\",\"protocol_version\":1}",
       std::nullopt, MUTATION_SNAPSHOT_CORRUPT_TEXT},
      {"payload not JSON", std::nullopt, "{", PAYLOAD_SNAPSHOT_CORRUPT_TEXT},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter goes up here, so the sequence below uses the same number as the id: e1 with 1,
    // e2 with 2.
    const std::string id = "e" + std::to_string(++n);
    add_event({.id = id, .sequence = n, .entity_id = SHELF_ID, .prepared_payload = c.payload,
               .prepared_mutation = c.mutation});
    auto m = prepare(id);
    ASSERT_FALSE(m) << c.name;
    EXPECT_EQ(library_error_message(m.error()), c.error) << c.name;
  }
  // White space after the object is accepted, whereas the "x" in the second case is not. The
  // occurred_at of "t" also passes, so parsing alone does not ask for a readable time.
  auto ok = parse_prepared_mutation(good + " \n");
  EXPECT_TRUE(ok.has_value());
}

// With only the payload frozen, the mutation is still built from it. An array has no members and
// 17 is not a string, so both fall back to the creation time; the third payload supplies its own
// time.
TEST_F(sync_prepared_mutations, occurrence_time_comes_from_a_string_occurred_at_or_the_creation_time) {
  struct Case {
    const char* frozen;
    const char* occurred_at;
  } cases[] = {
      {"[1,2]", "2025-01-01T00:00:00+00:00"},
      {"{\"occurredAt\":17}", "2025-01-01T00:00:00+00:00"},
      {"{\"occurredAt\":\"2025-02-02T00:00:00+00:00\"}", "2025-02-02T00:00:00+00:00"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "e" + std::to_string(++n);
    add_event({.id = id, .sequence = n, .entity_id = SHELF_ID, .prepared_payload = std::string(c.frozen)});
    auto m = prepare(id);
    ASSERT_TRUE(m) << m.error().detail();
    EXPECT_EQ(m->occurred_at, c.occurred_at) << c.frozen;
    EXPECT_EQ(column("prepared_payload_json", id), c.frozen) << "the frozen payload is not rewritten";
  }
  // A payload that is not an object is embedded as it is, so the array from the first case reaches
  // the mutation unchanged.
  EXPECT_EQ(column("json_extract(prepared_mutation_json, '$.payload')", "e1"), "[1,2]");
}

TEST_F(sync_prepared_mutations, preference_time_is_frozen_in_the_payload_but_sent_only_as_occurred_at) {
  // The payload takes appTheme as theme, field_versions_json as fieldClocks and updated_at as
  // occurredAt. The member "other" is left out.
  exec("INSERT INTO reader_roaming_preference (owner_key, account_id, value_json, field_versions_json, updated_at) "
       "VALUES ('ACCOUNT:acc', 'acc', '{\"appTheme\":\"dark\",\"other\":1}', '{\"theme\":3}', "
       "'2025-05-05T05:05:05+00:00')");
  add_event({.id = "e1", .type = "preference", .entity_id = "reader"});
  auto m = prepare("e1");
  ASSERT_TRUE(m) << m.error().detail();
  EXPECT_EQ(column("prepared_payload_json", "e1"),
            "{\"fieldClocks\":{\"theme\":3},\"occurredAt\":\"2025-05-05T05:05:05+00:00\",\"theme\":\"dark\"}");
  EXPECT_EQ(m->entity_type, "PREFERENCE");
  // The local id "reader" is replaced by a fixed UUID.
  EXPECT_EQ(m->entity_id, "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(m->occurred_at, "2025-05-05T05:05:05+00:00");
  // The embedded payload has lost occurredAt, while the payload column above still has it. The two
  // stored texts differ on purpose here, so one cannot be checked against the other.
  EXPECT_EQ(column("json_extract(prepared_mutation_json, '$.payload')", "e1"),
            "{\"fieldClocks\":{\"theme\":3},\"theme\":\"dark\"}");
}

// A mutation is dated at its change: the payload's own time, else the time the event was queued. An event that holds
// neither as a real time (the epoch older rows were given, a broken text) goes with the time it is sent, never as
// a change of 1970; a mutation frozen with such a time is mended once and kept mended.
TEST_F(sync_prepared_mutations, every_mutation_carries_a_real_time_of_its_change) {
  constexpr const char* EPOCH = "1970-01-01T00:00:00Z";
  // Builds a complete stored mutation whose only unusable part is its time. This sends the
  // preparation through the stored form instead of a fresh build.
  auto frozen_at_epoch = [](const char* id) {
    return std::string(R"({"event_id":")") + id +
           R"(","device_id":"dev","device_sequence":5,"entity_type":"SHELF","entity_id":")" + SHELF_ID +
           R"(","operation":"UPSERT","base_version":0,"base_server_seq":0,"payload":{"name":"x"},)"
           R"("occurred_at":"1970-01-01T00:00:00Z","protocol_version":1})";
  };
  struct Case {
    test::EventRow row;
    const char* sent;  // nullptr: the time of sending
  };
  // e1 uses its creation time. For e2 and e3 that time is the epoch or unreadable, so the time of
  // sending remains. e4 has the epoch in its payload but a good creation time, which wins. e5 and
  // e6 hold the epoch in a frozen mutation: e5 has no better time and gets the sending time, e6
  // gets its creation time.
  const Case cases[] = {
      {{.id = "e1", .sequence = 1, .entity_id = SHELF_ID}, "2025-01-01T00:00:00+00:00"},
      {{.id = "e2", .sequence = 2, .entity_id = SHELF_ID, .created_at = EPOCH}, nullptr},
      {{.id = "e3", .sequence = 3, .entity_id = SHELF_ID, .created_at = "soon"}, nullptr},
      {{.id = "e4", .sequence = 4, .entity_id = SHELF_ID,
        .prepared_payload = R"({"name":"x","occurredAt":"1970-01-01T00:00:00Z"})"},
       "2025-01-01T00:00:00+00:00"},
      {{.id = "e5", .sequence = 5, .entity_id = SHELF_ID, .created_at = EPOCH,
        .prepared_mutation = frozen_at_epoch("e5")},
       nullptr},
      {{.id = "e6", .sequence = 6, .entity_id = SHELF_ID, .prepared_mutation = frozen_at_epoch("e6")},
       "2025-01-01T00:00:00+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row.id);
    add_event(c.row);
    // Taken before the preparation, so that it is a lower bound for a time stamped during it.
    const std::int64_t before = unix_millis(now());
    auto m = prepare(c.row.id);
    ASSERT_TRUE(m) << m.error().detail();
    if (c.sent) {
      EXPECT_EQ(m->occurred_at, c.sent);
    } else {
      auto sent = parse_rfc3339(m->occurred_at);
      ASSERT_TRUE(sent) << m->occurred_at;
      // The second of slack on both sides allows for a coarser time text: one cut to whole seconds
      // can lie up to 999 ms before the reading taken above.
      EXPECT_GE(unix_millis(*sent), before - 1000);
      EXPECT_LE(unix_millis(*sent), unix_millis(now()) + 1000);
    }
    EXPECT_EQ(column("json_extract(prepared_mutation_json, '$.occurred_at')", c.row.id), m->occurred_at)
        << "a later push sends the same";
    // For the rows dated at sending, a fresh stamp could differ on this second call. Equal times
    // mean the first stamp was stored and reused.
    auto again = prepare(c.row.id);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->occurred_at, m->occurred_at);
  }
}

TEST_F(sync_prepared_mutations, a_delete_goes_out_upper_case_and_a_second_payload_freeze_is_refused) {
  // The outbox row holds the operation in lower case; the change to upper case happens while the
  // mutation is prepared.
  add_event({.id = "e1", .entity_id = SHELF_ID, .operation = "delete"});
  auto m = prepare("e1");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->operation, "DELETE");
  const std::string frozen = column("prepared_payload_json", "e1");
  auto c = db();
  // The payload column is already filled, so the store has to fail instead of overwriting it with
  // an empty object. The text is compared again below to show that it survived.
  auto again = store_prepared_payload(c, "acc", "e1", boost::json::object{});
  ASSERT_FALSE(again);
  EXPECT_EQ(library_error_message(again.error()), PAYLOAD_FREEZE_FAILED_TEXT);
  EXPECT_EQ(column("prepared_payload_json", "e1"), frozen);
  // The event exists, but under another account. The account is part of the match, so an event id
  // alone is not enough.
  auto missing = store_prepared_payload(c, "other", "e1", boost::json::object{});
  EXPECT_FALSE(missing);
}

TEST_F(sync_prepared_mutations, an_unknown_entity_type_or_a_missing_row_fails) {
  add_event({.id = "e1", .type = "bookmark"});
  auto m = prepare("e1");
  ASSERT_FALSE(m);
  EXPECT_EQ(library_error_message(m.error()), "本地同步实体类型无效");
  // A refused type must leave nothing frozen, otherwise a later attempt would find a payload for
  // an event that was never prepared.
  EXPECT_EQ(column("prepared_payload_json", "e1"), "<null>");

  auto c = db();
  // This event is built by hand and never inserted. Its type is a known one, so the failure comes
  // from the row that is not there and is reported as a database error, not as an invalid type.
  OutboxEvent ghost;
  ghost.event_id = "ghost";
  ghost.entity_type = "shelf";
  auto none = prepare_outbox_mutation(c, "acc", ghost);
  ASSERT_FALSE(none);
  EXPECT_EQ(error_code(none.error()), "LOCAL_DATABASE_ERROR");
}

}  // namespace
}  // namespace brelm
