// The first local step of a sync pass on a real database: repair of flagged positions from their acknowledged
// form, hold-back of pending changes that still cannot be sent, and the daily clean-up of finished history.
#include <gtest/gtest.h>

#include "platform/clock.hpp"
#include "sync/history_compaction.hpp"
#include "sync_fixture.hpp"

namespace brelm {
namespace {

// A position with an href but no cfi, carrying the relocation flag in its own JSON. The held-back
// test compares the column with this exact text, so it also proves that the row was not rewritten.
const std::string FLAGGED = R"({"href":"ch1.xhtml","relocationRequired":true})";
// The local position's time. A test passes this value, or one a millisecond later, as the
// snapshot's occurredAt to make the acknowledged form match or miss.
const std::string SAVED_AT = "2025-03-01T12:00:00+00:00";

// Each test starts with one flagged reading position. It adds an acknowledged snapshot, outbox
// rows or both, calls run() and reads the tables back. The clean-up tests use shelf events, which
// the flagged position does not touch.
class sync_history_compaction : public test::SyncStoreTest {
 protected:
  // The flag is stored twice: inside the locator JSON and as relocation_required in the entity
  // metadata. The publication is bound to c1, whose cache row is READY and names the content hash,
  // so the tests vary only the snapshot and the outbox.
  void SetUp() override {
    add_publication("p1");
    bind("acc", "c1", "p1");
    exec("INSERT INTO reader_cloud_publication_cache (account_id, cloud_publication_id, publication_type, format, "
         "title, resource_sync_policy, cloud_file_state, updated_at, content_hash) VALUES ('acc', 'c1', 'ebook', "
         "'EPUB', 'T', 'BOOK_FILE', 'READY', 't', 'asset-p1');"
         "INSERT INTO reader_entity_sync_metadata (entity_type, entity_id, relocation_required, updated_at) VALUES "
         "('reading_progress', 'p1', 1, 't');"
         "INSERT INTO reading_progress (publication_id, device_id, locator_json, progression, updated_at) VALUES "
         "('p1', 'd', '" + FLAGGED + "', 0.5, '" + SAVED_AT + "')");
  }
  // The snapshot agrees with the local row on href and progression and adds the cfi that the local
  // row lacks. Only occurred_at differs between tests, so it alone decides whether the snapshot is
  // the exact acknowledged form. The row is replaced if it already exists.
  void acknowledged(const std::string& occurred_at) {
    exec("INSERT OR REPLACE INTO reader_account_entity_sync_metadata (account_id, entity_type, entity_id, "
         "updated_at, acknowledged_snapshot_json) VALUES ('acc', 'reading_progress', 'p1', 't', "
         "'{\"locator\":{\"href\":\"ch1.xhtml\",\"cfi\":\"epubcfi(/6/2)\"},\"progression\":0.5,\"occurredAt\":\"" +
         occurred_at + "\"}')");
  }
  // An empty frozen_payload is written as SQL NULL, not as an empty string, because a filled
  // prepared_payload_json marks the event as frozen. The sequence is fixed at 1, so further events
  // in the same test take higher numbers.
  void pending_position_event(const std::string& id, const std::string& frozen_payload = "") {
    exec("INSERT INTO reader_sync_outbox (event_id, owner_kind, account_id, device_id, device_sequence, entity_type, "
         "entity_id, operation, status, created_at, prepared_payload_json) VALUES ('" + id + "', 'ACCOUNT', 'acc', "
         "'d', 1, 'reading_progress', 'p1', 'upsert', 'PENDING', 't', " +
         (frozen_payload.empty() ? std::string("NULL") : "'" + frozen_payload + "'") + ")");
  }
  // ASSERT_TRUE needs a function that returns void, and it leaves only this helper on failure; the
  // calling test still goes on to its own checks.
  void run() {
    auto done = repair_locators_and_compact_history(state(), "acc");
    ASSERT_TRUE(done) << done.error().detail();
  }
  // Joins the error key to the status only when there is one, so a plain "PENDING" also proves
  // that no error key was set, while a refused event reads like "REJECTED:LOCAL_LOCATION_PENDING".
  std::string status(const std::string& id) {
    return text("SELECT status || COALESCE(':' || last_error_key, '') FROM reader_sync_outbox WHERE event_id = '" +
                id + "'");
  }
};

// The snapshot's time equals the row's time, so the acknowledged cfi can be trusted to describe
// the same position and is taken over.
TEST_F(sync_history_compaction, a_flagged_position_is_restored_from_its_exact_acknowledged_form) {
  acknowledged(SAVED_AT);
  pending_position_event("e1");
  run();
  // The stored form has its keys in alphabetical order, gains kind and the revisions, takes
  // progression into the locator and loses the relocation flag. The raw string needs the ~
  // delimiter because the cfi ends in a bracket and a quote, which would close a plain one.
  EXPECT_EQ(text("SELECT locator_json FROM reading_progress"),
            R"~({"cfi":"epubcfi(/6/2)","engineRevision":"epubjs@0.3.93","href":"ch1.xhtml","kind":"epub",)~"
            R"~("locatorRevision":1,"progression":0.5})~");
  // The repair keeps the position's own time, so it does not pass for a newer reading position.
  EXPECT_EQ(text("SELECT updated_at FROM reading_progress"), SAVED_AT);
  EXPECT_EQ(count("SELECT relocation_required FROM reader_entity_sync_metadata"), 0);
  EXPECT_EQ(status("e1"), "PENDING") << "a repaired position's change may be sent";
}

TEST_F(sync_history_compaction, a_position_changed_since_acknowledgement_stays_flagged_and_is_held_back) {
  // One millisecond after SAVED_AT, with href and progression still equal: the smallest difference
  // already rules out the repair.
  acknowledged("2025-03-01T12:00:00.001+00:00");
  pending_position_event("unfrozen");
  // Two neighbours of the unfrozen upsert: one whose payload is already prepared, and a delete.
  // Both concern the same flagged position and must still come through the hold-back.
  exec("INSERT INTO reader_sync_outbox (event_id, owner_kind, account_id, device_id, device_sequence, entity_type, "
       "entity_id, operation, status, created_at, prepared_payload_json) VALUES ('frozen', 'ACCOUNT', 'acc', 'd', 2, "
       "'reading_progress', 'p1', 'upsert', 'PENDING', 't', '{}'), ('deleting', 'ACCOUNT', 'acc', 'd', 3, "
       "'reading_progress', 'p1', 'delete', 'PENDING', 't', NULL)");
  run();
  EXPECT_EQ(text("SELECT locator_json FROM reading_progress"), FLAGGED);
  // Of the three events only the upsert without a prepared payload is set aside, since its payload
  // would have to be built from the flagged locator.
  EXPECT_EQ(status("unfrozen"), "REJECTED:LOCAL_LOCATION_PENDING");
  EXPECT_EQ(status("frozen"), "PENDING");
  EXPECT_EQ(status("deleting"), "PENDING");
}

// An event goes only if it is finished, old, not the newest of its group and not named by a
// conflict. Groups are split by entity, status and error key: ack-1 falls to ack-2, while rej-1
// and ack-3 each stand alone. The recent pair is too young, and pending rows stay whatever their
// age or revision.
TEST_F(sync_history_compaction, the_clean_up_keeps_the_newest_of_each_group_and_everything_still_referred_to) {
  const std::string old = "2020-01-01T00:00:00+00:00";
  exec("INSERT INTO reader_sync_outbox (event_id, owner_kind, account_id, device_id, device_sequence, entity_type, "
       "entity_id, operation, status, last_error_key, created_at, local_revision) VALUES "
       "('ack-1', 'ACCOUNT', 'acc', 'd', 1, 'shelf', 's', 'upsert', 'ACK', NULL, '" + old + "', 1), "
       "('ack-2', 'ACCOUNT', 'acc', 'd', 2, 'shelf', 's', 'upsert', 'ACK', NULL, '" + old + "', 2), "
       "('rej-1', 'ACCOUNT', 'acc', 'd', 3, 'shelf', 's', 'upsert', 'REJECTED', 'X', '" + old + "', 1), "
       "('ack-3', 'ACCOUNT', 'acc', 'd', 4, 'shelf', 's', 'upsert', 'ACK', 'SOME_KEY', '" + old + "', 3), "
       "('recent', 'ACCOUNT', 'acc', 'd', 5, 'shelf', 't', 'upsert', 'ACK', NULL, '" + now_rfc3339_utc() + "', 1), "
       "('recent-2', 'ACCOUNT', 'acc', 'd', 6, 'shelf', 't', 'upsert', 'ACK', NULL, '" + now_rfc3339_utc() + "', 2), "
       "('named', 'ACCOUNT', 'acc', 'd', 7, 'shelf', 'u', 'upsert', 'ACK', NULL, '" + old + "', 1), "
       "('named-2', 'ACCOUNT', 'acc', 'd', 8, 'shelf', 'u', 'upsert', 'ACK', NULL, '" + old + "', 2), "
       "('pending', 'ACCOUNT', 'acc', 'd', 9, 'shelf', 'u', 'upsert', 'PENDING', NULL, '" + old + "', 0), "
       "('pending-2', 'ACCOUNT', 'acc', 'd', 10, 'shelf', 'u', 'upsert', 'PENDING', NULL, '" + old + "', 1);"
       "INSERT INTO reader_sync_conflict (conflict_id, account_id, entity_type, entity_id, conflict_kind, remote_json, "
       "server_seq, status, created_at, resolved_at, resolution_event_id) VALUES "
       "('k-old', 'acc', 'SHELF', 's', 'PUSH_CONFLICT', '{}', 1, 'RESOLVED', 't', '" + old + "', NULL), "
       "('k-latest', 'acc', 'SHELF', 's', 'PUSH_CONFLICT', '{}', 2, 'RESOLVED', 't', '" + old + "', 'named'), "
       "('k-undated', 'acc', 'SHELF', 's', 'PUSH_CONFLICT', '{}', 0, 'RESOLVED', 't', NULL, NULL)");
  run();
  // Only ack-1 is gone. The event named is older than named-2 in the same group, and survives
  // because the conflict k-latest holds it as its resolution_event_id.
  EXPECT_EQ(text("SELECT group_concat(event_id, ' ') FROM (SELECT event_id FROM reader_sync_outbox ORDER BY "
                 "device_sequence)"),
            "ack-2 rej-1 ack-3 recent recent-2 named named-2 pending pending-2");
  // k-old (server_seq 1) gives way to k-latest (server_seq 2) for the same shelf. k-undated has
  // the lowest server_seq but no resolved_at, so its age cannot be told and it stays.
  EXPECT_EQ(text("SELECT group_concat(conflict_id, ' ') FROM (SELECT conflict_id FROM reader_sync_conflict ORDER "
                 "BY conflict_id)"),
            "k-latest k-undated");
  // The first ten characters of the timestamp are the date. The marker holds it both as value and
  // as update time, under a key that ends in the account id.
  const std::string today = now_rfc3339_utc().substr(0, 10);
  EXPECT_EQ(text("SELECT value_json || '|' || updated_at FROM app_setting WHERE setting_key = 'sync_compaction:acc'"),
            today + "|" + today);

  // Today's marker skips the clean-up.
  exec("INSERT INTO reader_sync_outbox (event_id, owner_kind, account_id, device_id, device_sequence, entity_type, "
       "entity_id, operation, status, created_at, local_revision) VALUES ('late', 'ACCOUNT', 'acc', 'd', 0, 'shelf', "
       "'s', 'upsert', 'ACK', '" + old + "', 0)");
  // The event late would qualify for removal: it is old, acknowledged and, with revision 0, behind
  // ack-2 in the same group. Its survival therefore shows that the second run did not clean up.
  run();
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_outbox WHERE event_id = 'late'"), 1);
}

// All rows belong to one group, so all but the newest can go. With 4001 rows that is 4000
// removals, which reaches the bound, and the day is left unmarked so that a later run can
// continue. With 4000 rows it is 3999, and the marker is written.
TEST_F(sync_history_compaction, a_clean_up_that_reaches_its_bound_writes_no_marker) {
  for (int total : {4001, 4000}) {
    SCOPED_TRACE(total);
    // Both tables are reset for each total. The row left by the first round would otherwise bring
    // the second one to 4000 removals too, and a marker would skip the clean-up altogether. The
    // recursive query then numbers the events from 1 to total, with the revision equal to the
    // number.
    exec("DELETE FROM reader_sync_outbox; DELETE FROM app_setting WHERE setting_key LIKE 'sync_compaction:%';"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(total) +
         ") INSERT INTO reader_sync_outbox (event_id, owner_kind, account_id, device_id, device_sequence, "
         "entity_type, entity_id, operation, status, created_at, local_revision) SELECT 'e' || i, 'ACCOUNT', 'acc', "
         "'d', i, 'shelf', 's', 'upsert', 'ACK', '2020-01-01T00:00:00+00:00', i FROM n");
    run();
    EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_outbox"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM app_setting WHERE setting_key = 'sync_compaction:acc'"),
              total == 4001 ? 0 : 1);
  }
}

}  // namespace
}  // namespace brelm
