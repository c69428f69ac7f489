// Renumbering of pending events to follow the last sequence the server accepted: unfrozen events move in place,
// frozen ones are re-issued with their stored push form rewritten, and the account's counter follows.
#include <gtest/gtest.h>

#include <limits>

#include "sync/outbox_renumbering.hpp"
#include "sync_fixture.hpp"

namespace brelm {
namespace {

// Checks renumber_outbox_events by filling the outbox with events at chosen sequences, renumbering
// after a given server sequence, and comparing the outbox and the counter as text. This function
// builds the stored push form of an event, so a test can predict the form of a re-issued one from
// its new id and sequence. The comparison is on exact text, which means the rewrite must keep key
// order and compact spacing. Events default to account 'acc' and to one shared shelf, so the tests
// vary little but id, sequence and frozen form.
std::string mutation(const std::string& event_id, int sequence) {
  return "{\"event_id\":\"" + event_id + "\",\"device_id\":\"d\",\"device_sequence\":" + std::to_string(sequence) +
         ",\"entity_type\":\"SHELF\",\"entity_id\":\"s\",\"operation\":\"UPSERT\",\"base_version\":0,"
         "\"base_server_seq\":0,\"payload\":{\"name\":\"x\"},\"occurred_at\":\"2025-01-01T00:00:00+00:00\","
         "\"protocol_version\":1}";
}

class sync_outbox_renumbering : public test::SyncStoreTest {
 protected:
  // The stored retry count 2, revision 7 and base 4 and 8 are distinct values, so a re-issued copy
  // shows which of them it carried over and which it reset. Giving either prepared form makes the
  // event a frozen one.
  void add_event(const std::string& id, int sequence, const std::string& status = "PENDING",
                 const std::optional<std::string>& prepared_payload = std::nullopt,
                 const std::optional<std::string>& prepared_mutation = std::nullopt,
                 const std::string& account = "acc") {
    auto c = db();
    auto added = c.execute(
        "INSERT INTO reader_sync_outbox (event_id, owner_kind, account_id, device_id, device_sequence, entity_type, "
        "entity_id, operation, base_version, base_server_seq, payload_json, status, retry_count, created_at, "
        "local_revision, prepared_payload_json, prepared_mutation_json) VALUES (?1, 'ACCOUNT', ?6, 'd', ?2, "
        "'shelf', 's', 'upsert', 4, 8, '{\"p\":1}', ?3, 2, '2025-01-01T00:00:00+00:00', 7, ?4, ?5)",
        id, sequence, status, prepared_payload, prepared_mutation, account);
    ASSERT_TRUE(added) << added.error().detail();
  }
  // "<id>:<sequence>:<status>[:<key>]" of the account's events in sequence order, then by id.
  std::string outbox() {
    // An id of 36 characters is taken for a generated one and shown as 'new', because its value
    // cannot be predicted; ids chosen in the tests must stay shorter. Without COALESCE a missing
    // error key would make the entry NULL, and group_concat would leave the event out.
    return text("SELECT group_concat(e, ' ') FROM (SELECT CASE WHEN length(event_id) = 36 THEN 'new' ELSE "
                "event_id END || ':' || device_sequence || ':' || status || COALESCE(':' || last_error_key, '') AS e "
                "FROM reader_sync_outbox WHERE account_id = 'acc' ORDER BY device_sequence, event_id)");
  }
  // Holds the number the next event will get, so it is one above the last number in use.
  std::int64_t counter() { return count("SELECT next_sequence FROM reader_account_sequence WHERE account_id = 'acc'"); }
  // ASSERT macros need a function returning void, so a failure is recorded with EXPECT and 0 is
  // returned. The result counts the events that were moved or re-issued.
  std::uint64_t renumber(std::uint64_t last) {
    auto changed = renumber_outbox_events(state(), "acc", last);
    EXPECT_TRUE(changed) << changed.error().detail();
    return changed ? *changed : 0;
  }
};

TEST_F(sync_outbox_renumbering, without_pending_events_only_the_counter_is_written) {
  // An acknowledged event keeps its number, even though 3 lies below the server's 10. The counter
  // row does not exist yet and is created with 10 + 1.
  add_event("acked", 3, "ACK");
  EXPECT_EQ(renumber(10), 0u);
  EXPECT_EQ(counter(), 11);
  EXPECT_EQ(outbox(), "acked:3:ACK");
}

TEST_F(sync_outbox_renumbering, events_that_already_follow_on_stay_and_a_counter_ahead_is_lowered) {
  add_event("a", 11);
  add_event("b", 12);
  add_event("c", 13);
  // The events already occupy 11 to 13, so none changes, but the counter comes down from 40 to 14
  // to leave no gap before the next event.
  exec("INSERT INTO reader_account_sequence (account_id, next_sequence) VALUES ('acc', 40)");
  EXPECT_EQ(renumber(10), 0u);
  EXPECT_EQ(outbox(), "a:11:PENDING b:12:PENDING c:13:PENDING");
  EXPECT_EQ(counter(), 14);
}

// Unfrozen events at or below the server's last sequence move up too (the server would refuse them as replays).
TEST_F(sync_outbox_renumbering, gaps_close_in_place_or_by_re_issuing_a_frozen_event) {
  // After 10 the pending events should be 11, 12 and 13 in their present order. low moves from 7
  // to 11, unfrozen is already at 12, and frozen would have to go from 15 to 13, which takes a new
  // event. Two changes are therefore reported.
  add_event("low", 7);
  add_event("unfrozen", 12);
  add_event("frozen", 15, "PENDING", "{\"name\":\"x\"}", mutation("frozen", 15));
  add_event("theirs", 30, "PENDING", std::nullopt, std::nullopt, "other");
  // This conflict names the frozen event as its resolution. The link has to move to the copy, or
  // it would point at an event that is now rejected.
  exec("INSERT INTO reader_sync_conflict (conflict_id, account_id, entity_type, entity_id, conflict_kind, "
       "remote_json, created_at, resolution_event_id) VALUES ('k', 'acc', 'SHELF', 's', 'PUSH_CONFLICT', '{}', 't', "
       "'frozen')");
  EXPECT_EQ(renumber(10), 2u);
  // The replaced event keeps its number 15 and is closed under SYNC_REBASED, a key that
  // has_unresolved_rejection does not count.
  EXPECT_EQ(outbox(), "low:11:PENDING unfrozen:12:PENDING new:13:PENDING frozen:15:REJECTED:SYNC_REBASED");
  EXPECT_EQ(counter(), 14);
  EXPECT_EQ(count("SELECT device_sequence FROM reader_sync_outbox WHERE event_id = 'theirs'"), 30);

  const std::string copy = text("SELECT event_id FROM reader_sync_outbox WHERE device_sequence = 13");
  // Both the id and the sequence inside the stored mutation must match the new row; the rest of
  // the text is unchanged.
  EXPECT_EQ(text("SELECT prepared_mutation_json FROM reader_sync_outbox WHERE event_id = '" + copy + "'"),
            mutation(copy, 13));
  // The copy starts with a retry count of 0 instead of 2 and with no acknowledgement or error,
  // while its base, payloads, creation time and revision 7 are carried over.
  EXPECT_EQ(text("SELECT owner_kind || '|' || device_id || '|' || entity_type || '|' || entity_id || '|' || "
                 "operation || '|' || base_version || '|' || base_server_seq || '|' || payload_json || '|' || "
                 "retry_count || '|' || created_at || '|' || local_revision || '|' || prepared_payload_json || '|' "
                 "|| COALESCE(acknowledged_at, '-') || '|' || COALESCE(last_error_key, '-') FROM reader_sync_outbox "
                 "WHERE event_id = '" + copy + "'"),
            "ACCOUNT|d|shelf|s|upsert|4|8|{\"p\":1}|0|2025-01-01T00:00:00+00:00|7|{\"name\":\"x\"}|-|-");
  EXPECT_EQ(text("SELECT resolution_event_id FROM reader_sync_conflict"), copy);
}

TEST_F(sync_outbox_renumbering, a_frozen_payload_without_a_stored_mutation_is_re_issued_with_none) {
  // A prepared payload is enough to count as frozen, so the event is replaced and not moved. The
  // copy keeps that payload, and its missing mutation stays NULL.
  add_event("frozen", 20, "PENDING", "{\"name\":\"x\"}");
  EXPECT_EQ(renumber(10), 1u);
  EXPECT_EQ(outbox(), "new:11:PENDING frozen:20:REJECTED:SYNC_REBASED");
  EXPECT_EQ(text("SELECT COALESCE(prepared_mutation_json, '-') || '|' || prepared_payload_json FROM "
                 "reader_sync_outbox WHERE device_sequence = 11"),
            "-|{\"name\":\"x\"}");
}

TEST_F(sync_outbox_renumbering, failures_leave_the_numbering_as_it_was) {
  add_event("unfrozen", 12);
  // This mutation lacks the fields to rewrite, so the second event fails after the first was due
  // to move from 12 to 11. That the first is still at 12 and no counter row exists shows the
  // renumbering applies as a whole or not at all.
  add_event("broken", 15, "PENDING", std::nullopt, "{\"event_id\":\"broken\"}");
  auto broken = renumber_outbox_events(state(), "acc", 10);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().detail(), "SYNC_REQUEST_INVALID");
  EXPECT_EQ(outbox(), "unfrozen:12:PENDING broken:15:PENDING");
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_account_sequence"), 0);

  // The counter is a signed 64-bit value holding the last sequence plus one. The maximum itself
  // leaves no room for that and is refused, while one less gives exactly the maximum.
  constexpr auto MAX = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  auto too_large = renumber_outbox_events(state(), "acc", MAX);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().detail(), "服务端同步序号无效");
  // The outbox must be empty here, since a pending event would take the last number and leave none
  // for the counter.
  exec("DELETE FROM reader_sync_outbox");
  EXPECT_TRUE(renumber_outbox_events(state(), "acc", MAX - 1));
  EXPECT_EQ(counter(), std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace brelm
