// The conflict writer: ids by entity and order, refreshing a known state, and newer states settling older ones.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "sync/sync_conflicts.hpp"
#include "sync_fixture.hpp"

namespace brelm {
namespace {

// Records conflicts for one account and one entity, e1, through the real writer, then reads the
// whole table back as a single line of text. Each record call opens its own connection, so a later
// call works from what an earlier one stored. The expected text therefore shows both the row just
// written and what that write did to the rows before it.
class sync_conflict_records : public test::SyncStoreTest {
 protected:
  void record(const std::string& type, const std::string& kind, std::optional<std::int64_t> seq,
              const std::string& remote, std::optional<std::string> local = std::nullopt) {
    auto c = db();
    ConflictInput input{seq, std::nullopt, boost::json::parse(remote)};
    if (local) input.local_json = boost::json::parse(*local);
    auto done = record_sync_conflict(c, "acc", type, "e1", kind, input);
    ASSERT_TRUE(done) << done.error().detail();
  }
  std::string rows() {
    return text("SELECT group_concat(conflict_id || '|' || conflict_kind || '|' || status || '|' || "
                "COALESCE(local_json, 'null') || '|' || remote_json, ' ') FROM (SELECT * FROM reader_sync_conflict "
                "ORDER BY conflict_id)");
  }
};

TEST_F(sync_conflict_records, a_newer_state_settles_older_pending_ones_and_a_known_state_reopens) {
  record("SHELF", "PUSH_CONFLICT", 5, "{\"b\":1,\"a\":2}", "{\"n\":1}");
  // Plain SQL is used because record cannot set a resolution event. Its server_seq 1 is below 8,
  // yet the row must stay PENDING: the event keeps it from being settled.
  exec("INSERT INTO reader_sync_conflict (conflict_id, account_id, entity_type, entity_id, conflict_kind, "
       "remote_json, server_seq, status, created_at, resolution_event_id) VALUES ('waiting', 'acc', 'SHELF', 'e1', "
       "'PUSH_CONFLICT', '{}', 1, 'PENDING', 't', 'ev')");
  record("SHELF", "PUSH_CONFLICT", 8, "{}");
  EXPECT_EQ(rows(), "acc:SHELF:e1:5|PUSH_CONFLICT|RESOLVED|{\"n\":1}|{\"a\":2,\"b\":1} "
                    "acc:SHELF:e1:8|PUSH_CONFLICT|PENDING|null|{} "
                    "waiting|PUSH_CONFLICT|PENDING|null|{}");
  // The id comes from the order 5 and not from the kind, so this hits the settled first row: its
  // kind stays, the remote JSON is replaced, and it is PENDING again although 8 exists.
  record("SHELF", "OTHER_KIND", 5, "{\"c\":3}");
  EXPECT_EQ(text("SELECT conflict_kind || '|' || status || '|' || remote_json || '|' || COALESCE(resolved_at, "
                 "'null') FROM reader_sync_conflict WHERE conflict_id = 'acc:SHELF:e1:5'"),
            "PUSH_CONFLICT|PENDING|{\"c\":3}|null");
}

TEST_F(sync_conflict_records, preferences_are_ordered_by_their_reader_version) {
  // The sequences 99 and 1 run against the versions 4 and 6, so ordering by sequence would settle
  // the wrong row.
  record("PREFERENCE", "PUSH_CONFLICT", 99, "{\"readerVersion\":4}");
  record("PREFERENCE", "PUSH_CONFLICT", 1, "{\"readerVersion\":6}");
  EXPECT_EQ(text("SELECT group_concat(conflict_id || '|' || status, ' ') FROM (SELECT * FROM reader_sync_conflict "
                 "ORDER BY conflict_id)"),
            "acc:PREFERENCE:e1:4|RESOLVED acc:PREFERENCE:e1:6|PENDING");
}

}  // namespace
}  // namespace brelm
