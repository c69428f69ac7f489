// Capture of reading-time components before a push: which components grew beyond their acknowledged baseline,
// which are never captured here, and the payload recorded.
#include <gtest/gtest.h>

#include "platform/clock.hpp"
#include "sync/activity_capture.hpp"
#include "sync_fixture.hpp"

namespace brelm {
namespace {

// Seeds rows of the local component table and of the outbox by plain SQL, runs the capture for
// account "acc", and reads the outbox back to see what was recorded. SetUp binds p1 to the cloud
// id c1, so components of p1 under this client's own device id are the ones that can be captured.
// client_ has to be read first, since both the seeded components and entity() are built from it. A
// test that captures twice must clear the pending event in between, or the second run has nothing
// to record whatever the totals are.
class sync_activity_capture : public test::SyncStoreTest {
 protected:
  void SetUp() override {
    // The capture tells this device from others by the stored client id, so the test takes the id
    // from the database instead of choosing one.
    client_ = text("SELECT client_id FROM reader_sync_client_state");
    add_publication("p1");
    bind("acc", "c1", "p1");
  }
  // OR REPLACE lets the loop over cases write the same component again with other totals.
  void component(const std::string& publication, const std::string& device, std::int64_t seconds,
                 std::int64_t sessions, const std::string& date = "2025-01-31", int epoch = 2) {
    auto c = db();
    auto added = c.execute(
        "INSERT OR REPLACE INTO reader_activity_local_component (publication_id, device_id, activity_date, "
        "history_epoch, total_seconds, session_count, first_read_at, last_read_at, updated_at) VALUES (?1, ?2, ?3, "
        "?4, ?5, ?6, '2025-01-31T08:00:00+00:00', NULL, 't')",
        publication, device, date, epoch, seconds, sessions);
    ASSERT_TRUE(added) << added.error().detail();
  }
  // The event id is built from the sequence, so a sequence serves once between two clearings of
  // the outbox. Without a key the error column is NULL, which is what makes the row a clean
  // acknowledgement.
  void acknowledged(const std::string& entity, int sequence, const std::string& payload,
                    const std::optional<std::string>& key = std::nullopt, const std::string& status = "ACK") {
    auto c = db();
    auto added = c.execute(
        "INSERT INTO reader_sync_outbox (event_id, owner_kind, account_id, device_id, device_sequence, entity_type, "
        "entity_id, operation, status, last_error_key, created_at, prepared_payload_json) VALUES (?1, 'ACCOUNT', "
        "'acc', 'd', ?2, 'activity_component', ?3, 'upsert', ?4, ?5, 't', ?6)",
        "ack-" + std::to_string(sequence), sequence, entity, status, key, payload);
    ASSERT_TRUE(added) << added.error().detail();
  }
  // A failed capture also returns 0, but the expectation has marked the test as failed by then, so
  // a test that expects 0 cannot pass on an error.
  std::uint64_t capture() {
    auto captured = capture_activity_components(state(), "acc");
    EXPECT_TRUE(captured) << captured.error().detail();
    return captured ? *captured : 0;
  }
  // Joins publication, device, date and epoch; the date and the 2 must stay equal to the defaults
  // of component(), or no acknowledgement matches its component.
  std::string entity() const { return "p1:" + client_ + ":2025-01-31:2"; }
  std::string client_;
};

TEST_F(sync_activity_capture, a_new_component_is_recorded_with_its_sorted_payload) {
  component("p1", client_, 120, 3);
  EXPECT_EQ(capture(), 1u);
  // The payload carries the zone of the machine, so the expected value is computed at run time: an
  // offset of 28800 seconds becomes 480 minutes.
  const std::int64_t offset = local_utc_offset(now()).count() / 60;
  EXPECT_EQ(text("SELECT entity_type || ' ' || entity_id || ' ' || operation FROM reader_sync_outbox"),
            "activity_component " + entity() + " upsert");
  // The text is compared whole, so the alphabetical key order counts, and a NULL last_read_at has
  // to appear as null instead of being dropped.
  EXPECT_EQ(text("SELECT payload_json FROM reader_sync_outbox"),
            "{\"activityDate\":\"2025-01-31\",\"deviceId\":\"" + client_ +
                "\",\"firstReadAt\":\"2025-01-31T08:00:00+00:00\",\"historyEpoch\":2,\"lastReadAt\":null,"
                "\"publicationId\":\"p1\",\"sessionCount\":3,\"timezoneOffsetMinutes\":" +
                std::to_string(offset) + ",\"totalSeconds\":120}");
  EXPECT_EQ(capture(), 0u) << "a pending event holds the component back";
}

TEST_F(sync_activity_capture, only_growth_beyond_the_newest_clean_acknowledgement_is_recorded) {
  struct Case {
    std::string name, baseline;
    std::int64_t seconds, sessions;
    bool recorded;
  };
  // Growth of either total is enough: against 200 seconds and 1 session, 100 seconds and 2
  // sessions is recorded because 2 is more than 1. The total 100.0 is read as 0, so a single
  // second already exceeds it.
  const Case cases[] = {
      {"equal", "{\"totalSeconds\":100,\"sessionCount\":2}", 100, 2, false},
      {"one more second", "{\"totalSeconds\":100,\"sessionCount\":2}", 101, 2, true},
      {"one more session", "{\"totalSeconds\":100,\"sessionCount\":2}", 100, 3, true},
      {"more seconds fewer sessions in the baseline", "{\"totalSeconds\":200,\"sessionCount\":1}", 100, 2, true},
      {"totals went down", "{\"totalSeconds\":200,\"sessionCount\":5}", 100, 2, false},
      {"a decimal total counts as zero", "{\"totalSeconds\":100.0,\"sessionCount\":2}", 1, 2, true},
      {"a baseline that is not JSON", "{oops", 1, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The event recorded by one case would hold back the component in the next one.
    exec("DELETE FROM reader_sync_outbox; DELETE FROM reader_account_entity_sync_metadata");
    component("p1", client_, c.seconds, c.sessions);
    acknowledged(entity(), 5, c.baseline);
    EXPECT_EQ(capture(), c.recorded ? 1u : 0u);
  }
}

TEST_F(sync_activity_capture, the_baseline_is_the_newest_acknowledgement_without_an_error_key) {
  // With 100 seconds the component equals acknowledgement 3 but exceeds the 50 of acknowledgement
  // 4, so the result shows which of the two was taken.
  component("p1", client_, 100, 2);
  acknowledged(entity(), 3, "{\"totalSeconds\":100,\"sessionCount\":2}");
  acknowledged(entity(), 4, "{\"totalSeconds\":50,\"sessionCount\":2}");
  EXPECT_EQ(capture(), 1u) << "the newest baseline has fewer seconds";

  // The pending event has to go first; otherwise the 0 below would come from that event and not
  // from the baseline.
  exec("DELETE FROM reader_sync_outbox WHERE status = 'PENDING'");
  exec("UPDATE reader_sync_outbox SET last_error_key = 'PUSH_CONFLICT' WHERE device_sequence = 4");
  EXPECT_EQ(capture(), 0u) << "an acknowledgement with an error key is no baseline";
}

TEST_F(sync_activity_capture, other_devices_unbound_publications_and_rejected_changes_are_left_alone) {
  add_publication("p-unbound");
  // Neither component has a baseline, so its 100 seconds would count as growth; the foreign device
  // and the missing binding are what keep them out.
  component("p1", "another-device", 100, 1);
  component("p-unbound", client_, 100, 1);
  EXPECT_EQ(capture(), 0u);

  component("p1", client_, 100, 1);
  exec("INSERT INTO reader_account_entity_sync_metadata (account_id, entity_type, entity_id, updated_at, "
       "local_revision) VALUES ('acc', 'activity_component', '" + entity() + "', 't', 1)");
  acknowledged(entity(), 7, "{}", std::string("PUSH_CONFLICT"), "REJECTED");
  // Gives the rejected event the same revision as the metadata row, so the refusal concerns the
  // current state of the component and it is not queued again.
  exec("UPDATE reader_sync_outbox SET local_revision = 1");
  EXPECT_EQ(capture(), 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_outbox WHERE status = 'PENDING'"), 0);
}

}  // namespace
}  // namespace brelm
