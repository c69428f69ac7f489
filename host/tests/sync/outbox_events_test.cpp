// Recording of outbox events on real migrated databases: what a first change writes, coalescing of the frequent
// upserts, the relocation guard, and that a rolled-back write leaves neither event nor metadata nor sequence.
#include <gtest/gtest.h>

#include "sync/outbox_events.hpp"
#include "sync_fixture.hpp"

namespace brelm {
namespace {

// The tests record events through committed transactions, except the rollback test, which holds
// its own open. Results are read back through the fixture's queries on outbox, metadata and
// sequence tables.
class sync_outbox_events : public test::SyncStoreTest {
 protected:
  // One recording in its own committed transaction.
  LibraryResult<std::optional<std::string>> enqueue(const std::string& account, const std::string& type,
                                                    const std::string& id, const std::string& operation,
                                                    const std::optional<std::string>& payload = std::nullopt) {
    // The result is kept outside the lambda because the transaction itself reports only success or
    // failure, while the caller needs the event id or its absence.
    auto c = db();
    LibraryResult<std::optional<std::string>> result = std::optional<std::string>{};
    auto done = with_write_transaction(c, [&](WriteTransaction& tx) -> LibraryResult<void> {
      result = enqueue_outbox_event(tx.connection(), account, type, id, operation, payload);
      // Passing the error on makes the transaction fail, so a refused recording is not committed.
      if (!result) return result.error();
      return {};
    });
    // Covers a transaction that fails around a successful recording, for example at commit. If the
    // recording itself failed, its error is returned below.
    if (!done && result) return done.error();
    return result;
  }
  // For changes that must produce an event. A successful enqueue can still hold no id, which means
  // the change was held back, so both levels are checked. On failure the id is an empty string.
  std::string recorded(const std::string& account, const std::string& type, const std::string& id,
                       const std::string& operation, const std::optional<std::string>& payload = std::nullopt) {
    auto event = enqueue(account, type, id, operation, payload);
    EXPECT_TRUE(event) << event.error().detail();
    EXPECT_TRUE(event && *event);
    return event && *event ? **event : std::string();
  }
  // The number the next event will get, not the last one used: it is 2 after a single event.
  std::int64_t next_sequence(const std::string& account) {
    return count("SELECT next_sequence FROM reader_account_sequence WHERE account_id = '" + account + "'");
  }
};

TEST_F(sync_outbox_events, a_first_change_is_a_pending_event_on_base_zero_with_new_metadata) {
  // The client id is read first because it must appear as the event's device_id.
  const std::string client = text("SELECT client_id FROM reader_sync_client_state");
  const std::string id = recorded("acc", "shelf", "s1", "upsert");
  // The length of a UUID in text form, with its hyphens.
  EXPECT_EQ(id.size(), 36u);
  // In SQLite one NULL makes the whole joined string NULL, so payload_json, which is NULL here, is
  // wrapped in COALESCE. The 1 after the client id is the first sequence number, and the last 1
  // the first local revision.
  EXPECT_EQ(text("SELECT owner_kind || '|' || account_id || '|' || device_id || '|' || device_sequence || '|' || "
                 "entity_type || '|' || entity_id || '|' || operation || '|' || base_version || '|' || "
                 "base_server_seq || '|' || COALESCE(payload_json, '-') || '|' || protocol_version || '|' || status "
                 "|| '|' || retry_count || '|' || local_revision FROM reader_sync_outbox WHERE event_id = '" +
                 id + "'"),
            "ACCOUNT|acc|" + client + "|1|shelf|s1|upsert|0|0|-|1|PENDING|0|1");
  const std::string created = text("SELECT created_at FROM reader_sync_outbox");
  EXPECT_NE(created.find("+00:00"), std::string::npos) << created;
  // The metadata row is new: base and acknowledged revision are 0, the local revision matches the
  // event's, and updated_at is the very timestamp of the event.
  EXPECT_EQ(text("SELECT entity_version || '|' || base_server_seq || '|' || is_deleted || '|' || local_revision || "
                 "'|' || relocation_required || '|' || acknowledged_revision || '|' || updated_at FROM "
                 "reader_account_entity_sync_metadata WHERE account_id = 'acc' AND entity_id = 's1'"),
            "0|0|0|1|0|0|" + created);
  EXPECT_EQ(next_sequence("acc"), 2);
}

TEST_F(sync_outbox_events, the_base_comes_from_the_metadata_of_that_account) {
  // The account has synced s1 at version 7 and sequence 40. The row for s2 is another account's,
  // so for acc that shelf is still new.
  exec("INSERT INTO reader_account_entity_sync_metadata (account_id, entity_type, entity_id, entity_version, "
       "base_server_seq, updated_at, local_revision) VALUES ('acc', 'shelf', 's1', 7, 40, 't', 3), "
       "('other', 'shelf', 's2', 9, 90, 't', 0)");
  recorded("acc", "shelf", "s1", "delete");
  recorded("acc", "shelf", "s2", "upsert");
  // s1 carries its known base, and its local revision goes from 3 to 4. s2 starts at base 0 and
  // revision 1 instead of taking over 9 and 90.
  EXPECT_EQ(text("SELECT group_concat(entity_id || ':' || base_version || ':' || base_server_seq || ':' || "
                 "local_revision, ' ') FROM (SELECT * FROM reader_sync_outbox ORDER BY device_sequence)"),
            "s1:7:40:4 s2:0:0:1");
  EXPECT_EQ(count("SELECT is_deleted FROM reader_account_entity_sync_metadata WHERE entity_id = 's1'"), 1);
}

TEST_F(sync_outbox_events, frequent_upserts_fold_into_their_unfrozen_pending_event) {
  const std::string first = recorded("acc", "reading_progress", "p1", "upsert", "{\"a\":1}");
  // Backdates the event so that the check below can see folding renew its created_at.
  exec("UPDATE reader_sync_outbox SET created_at = '2000-01-01T00:00:00+00:00'");
  const std::string second = recorded("acc", "reading_progress", "p1", "upsert", "{\"a\":2}");
  EXPECT_EQ(first, second);
  // The folded event keeps its id and sequence number and takes the new payload, while the local
  // revision still counts both changes.
  EXPECT_EQ(text("SELECT device_sequence || '|' || payload_json || '|' || local_revision FROM reader_sync_outbox"),
            "1|{\"a\":2}|2");
  EXPECT_NE(text("SELECT created_at FROM reader_sync_outbox"), "2000-01-01T00:00:00+00:00");
  EXPECT_EQ(next_sequence("acc"), 2) << "folding consumes no sequence number";

  // Without a payload the folded event loses the one it had.
  recorded("acc", "reading_progress", "p1", "upsert");
  EXPECT_EQ(text("SELECT payload_json FROM reader_sync_outbox"), "<null>");

  // Once frozen, the next change is an event of its own.
  exec("UPDATE reader_sync_outbox SET prepared_payload_json = '{}'");
  const std::string third = recorded("acc", "reading_progress", "p1", "upsert", "{\"a\":3}");
  EXPECT_NE(third, first);
  // Revision 4 because four changes were recorded, three of them in the first event. The new event
  // takes sequence 2, the first number used since then.
  EXPECT_EQ(text("SELECT device_sequence || '|' || local_revision FROM reader_sync_outbox WHERE event_id = '" +
                 third + "'"),
            "2|4");
}

// Folding needs a frequent entity type and an upsert on both sides. A delete in either place keeps
// the two changes apart, so neither is lost in the other.
TEST_F(sync_outbox_events, which_changes_fold_and_which_stay_separate) {
  struct Case {
    std::string type, first_operation, second_operation;
    std::int64_t events;
  };
  const Case cases[] = {
      {"reading_progress", "upsert", "upsert", 1}, {"activity_component", "upsert", "upsert", 1},
      {"preference", "upsert", "upsert", 1},       {"shelf", "upsert", "upsert", 2},
      {"annotation", "upsert", "upsert", 2},       {"publication", "upsert", "upsert", 2},
      {"reading_progress", "upsert", "delete", 2}, {"preference", "delete", "upsert", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.first_operation + " then " + c.second_operation);
    // Clearing the sequence table restarts the numbers at 1 for each case, which makes the
    // expected "1" or "1,2" possible. The metadata rows stay.
    exec("DELETE FROM reader_sync_outbox; DELETE FROM reader_account_sequence;");
    recorded("acc", c.type, "e-" + c.type, c.first_operation);
    recorded("acc", c.type, "e-" + c.type, c.second_operation);
    EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_outbox"), c.events);
    // Checks the numbers as well as the row count: a folded change must not leave a gap or take a
    // second number.
    EXPECT_EQ(text("SELECT group_concat(device_sequence, ',') FROM (SELECT device_sequence FROM reader_sync_outbox "
                   "ORDER BY device_sequence)"),
              c.events == 1 ? "1" : "1,2");
  }
  // The last case ran a delete and then an upsert on this row, so the later operation sets the
  // mark back.
  EXPECT_EQ(count("SELECT is_deleted FROM reader_account_entity_sync_metadata WHERE entity_id = 'e-preference'"), 0)
      << "a delete then an upsert leaves the entity live";
}

// The guard reads the stored locator of a note or reading position. Text that is not valid JSON is
// held back like a flagged one, and both true and 1 count as a flag.
TEST_F(sync_outbox_events, upserts_of_locators_that_wait_for_relocation_are_held_back) {
  add_publication("p1");
  add_note("n-bad-json", "p1", "{not json");
  add_note("n-flagged", "p1", "{\"relocationRequired\":true}");
  add_note("n-flagged-1", "p1", "{\"relocationRequired\":1}");
  add_note("n-fine", "p1", "{\"relocationRequired\":false}");
  exec("INSERT INTO reading_progress (publication_id, device_id, locator_json, updated_at) VALUES "
       "('p1', 'd', '{\"relocationRequired\":true}', 't')");
  struct Case {
    std::string type, id, operation;
    bool recorded;
  };
  // A delete passes even for the flagged note, as it needs no locator. p-none has no position row
  // and so nothing to wait for, and publications are not guarded. n-flagged is tried as an upsert
  // before its delete, because the delete creates the metadata row whose absence the upsert case
  // checks.
  const Case cases[] = {
      {"annotation", "n-bad-json", "upsert", false}, {"annotation", "n-flagged", "upsert", false},
      {"annotation", "n-flagged-1", "upsert", false}, {"annotation", "n-fine", "upsert", true},
      {"annotation", "n-flagged", "delete", true},    {"reading_progress", "p1", "upsert", false},
      {"reading_progress", "p-none", "upsert", true}, {"publication", "p1", "upsert", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.id + " " + c.operation);
    auto event = enqueue("acc", c.type, c.id, c.operation);
    // Being held back is a success without an event id, not an error, so the two are checked
    // separately.
    ASSERT_TRUE(event) << event.error().detail();
    EXPECT_EQ(event->has_value(), c.recorded);
    // A held-back change must not touch the metadata either, or its local revision would count a
    // change that has no event.
    EXPECT_EQ(count("SELECT COUNT(*) FROM reader_account_entity_sync_metadata WHERE entity_type = '" + c.type +
                    "' AND entity_id = '" + c.id + "'"),
              c.recorded ? 1 : 0);
  }
}

TEST_F(sync_outbox_events, a_blank_account_or_a_missing_client_identity_writes_nothing) {
  // Spaces alone count as no account id.
  auto blank = enqueue("   ", "shelf", "s1", "upsert");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().detail(), SYNC_ACCOUNT_ID_INVALID_TEXT);

  // Without this row there is no client id to use as the event's device_id, so the recording fails
  // as a database error.
  exec("DELETE FROM reader_sync_client_state");
  auto no_client = enqueue("acc", "shelf", "s1", "upsert");
  ASSERT_FALSE(no_client);
  EXPECT_EQ(no_client.error().kind(), LibraryError::Kind::Database);

  auto bad_operation = enqueue("acc", "shelf", "s1", "rename");
  EXPECT_FALSE(bad_operation);
  // One sum over three tables: 0 means that no failed call left an event, a metadata row or a used
  // sequence number.
  EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM reader_sync_outbox) + (SELECT COUNT(*) FROM "
                  "reader_account_entity_sync_metadata) + (SELECT COUNT(*) FROM reader_account_sequence)"),
            0);
}

TEST_F(sync_outbox_events, a_rolled_back_write_drops_its_event_metadata_and_sequence) {
  // A committed event as the baseline: one outbox row, one metadata row and 2 as the next sequence
  // number.
  recorded("acc", "shelf", "s0", "upsert");
  {
    auto c = db();
    auto tx = c.begin_immediate();
    ASSERT_TRUE(tx);
    // Called directly on this connection, because the helper would commit. The event takes part in
    // the transaction that the caller has open.
    auto event = enqueue_outbox_event(c, "acc", "shelf", "s1", "upsert", std::nullopt);
    ASSERT_TRUE(event && *event);
    EXPECT_EQ(test::SyncStoreTest::count("SELECT COUNT(*) FROM reader_sync_outbox"), 1)
        << "another connection sees nothing before the commit";
  }  // dropped without a commit
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_outbox"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_account_entity_sync_metadata"), 1);
  // The number 2 went to the dropped event and is free again, as the counter is stored in the same
  // transaction.
  EXPECT_EQ(next_sequence("acc"), 2);
  // The argument is evaluated first, so the event is recorded before the query runs. It gets 2,
  // which leaves no gap in the account's sequence.
  EXPECT_EQ(text("SELECT device_sequence FROM reader_sync_outbox WHERE event_id = '" +
                 recorded("acc", "shelf", "s1", "upsert") + "'"),
            "2");
}

TEST_F(sync_outbox_events, the_pending_listing_holds_only_the_accounts_pending_events_in_send_order) {
  // Three events of the account with sequences 1 to 3, and one of another account that must not
  // show up in the listing.
  const std::string a = recorded("acc", "shelf", "s1", "upsert", "{\"x\":1}");
  const std::string b = recorded("acc", "shelf", "s2", "delete");
  const std::string c = recorded("acc", "shelf", "s3", "upsert");
  recorded("other", "shelf", "s1", "upsert");
  // Moving a from 1 to 9 puts it behind b, so the expected order can come only from the sequence,
  // not from the order of recording. c is finished and drops out.
  exec("UPDATE reader_sync_outbox SET device_sequence = 9 WHERE event_id = '" + a + "';"
       "UPDATE reader_sync_outbox SET status = 'ACK' WHERE event_id = '" + c + "'");
  auto pending = list_pending_outbox_events(state(), "acc");
  ASSERT_TRUE(pending) << pending.error().detail();
  ASSERT_EQ(pending->size(), 2u);
  EXPECT_EQ((*pending)[0].event_id, b);
  EXPECT_EQ((*pending)[0].operation, "delete");
  // A delete recorded without a payload comes back with an empty optional, not with an empty
  // string.
  EXPECT_FALSE((*pending)[0].payload_json);
  EXPECT_EQ((*pending)[1].event_id, a);
  EXPECT_EQ((*pending)[1].device_sequence, 9);
  EXPECT_EQ((*pending)[1].payload_json, "{\"x\":1}");
  EXPECT_EQ((*pending)[1].account_id, "acc");
  EXPECT_EQ((*pending)[1].device_id, text("SELECT client_id FROM reader_sync_client_state"));
}

}  // namespace
}  // namespace brelm
