// Rebasing of outbox events: the base a dated entity keeps, the occurrence time chosen among the entity's earlier
// events, the version-1 outbox and the payload, and the rejection test of the pre-push captures.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "platform/clock.hpp"
#include "sync/outbox_events.hpp"
#include "sync/outbox_rebasing.hpp"
#include "sync/sync_time.hpp"
#include "sync_fixture.hpp"

namespace brelm {
namespace {

// Runs rebase_outbox_event, latest_outbox_occurred_at and has_unresolved_rejection against a store
// and checks the rows they write or the answers they read from it. The rebase helper makes one
// call in a write transaction of its own, and the tests then look the row up by the event id it
// returns. Tests that need earlier events insert them as raw SQL first, because the outcome
// depends on what the outbox already holds for the same entity. A row left by one call is
// therefore input to the next call on that entity.
class sync_outbox_rebasing : public test::SyncStoreTest {
 protected:
  // An error of the rebase itself stays in result, while an error of the transaction around it is
  // returned when the rebase had succeeded, so neither is lost. The payload must be valid JSON,
  // since boost::json::parse throws on anything else.
  LibraryResult<std::string> rebase(const std::string& type, const std::string& id, const std::string& payload,
                                    std::int64_t base_version, std::int64_t base_seq = 11) {
    auto c = db();
    LibraryResult<std::string> result = std::string();
    auto done = with_write_transaction(c, [&](WriteTransaction& tx) -> LibraryResult<void> {
      result = rebase_outbox_event(tx.connection(), "acc", type, id, "upsert", boost::json::parse(payload),
                                   base_version, base_seq);
      // Handing the error to the transaction as well makes it end as a failure, so nothing of a
      // failed rebase is kept.
      if (!result) return result.error();
      return {};
    });
    if (!done && result) return done.error();
    return result;
  }
  // Joins the values into one text such as "0|11|2025-03-01 20:00:00". In SQLite a NULL in one of
  // them would turn the whole text into NULL.
  std::string row(const std::string& event_id) {
    return text("SELECT base_version || '|' || base_server_seq || '|' || created_at FROM reader_sync_outbox "
                "WHERE event_id = '" + event_id + "'");
  }
};

TEST_F(sync_outbox_rebasing, stored_times_are_read_with_an_offset_or_as_utc_plus_eight) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> millis;
  };
  // The cases meet at the same instant by different routes: 08:00:01 at +08:00 is 00:00:01 UTC,
  // hence 1000 ms, and a text without an offset gives the same 1000 because eight hours are taken
  // off. The fraction .5 adds 500 ms. Text that is not a time yields no value instead of zero,
  // which would be a valid instant.
  const Case cases[] = {
      {"1970-01-01T00:00:01Z", 1000},
      {"1970-01-01T08:00:01+08:00", 1000},
      {"1970-01-01 00:00:01.5+00:00", 1500},
      {"1970-01-01 08:00:01", 1000},
      {"1970-01-01T08:00:01", 1000},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_timestamp_millis(c.text), c.millis) << c.text;
}

TEST_F(sync_outbox_rebasing, dated_entities_drop_their_base_version_unless_the_reading_history_is_reset) {
  struct Case {
    std::string type, payload;
    std::int64_t given, kept;
  };
  // A given base version of 5 either survives or becomes 0. For a publication the flag has to be
  // the JSON boolean true: the string "true" counts as not set, so that case drops to 0 like an
  // explicit false.
  const Case cases[] = {
      {"shelf", "{}", 5, 0},
      {"publication_shelf", "{}", 5, 0},
      {"publication", "{\"resetReadingHistory\":true}", 5, 5},
      {"publication", "{\"resetReadingHistory\":false}", 5, 0},
      {"publication", "{\"resetReadingHistory\":\"true\"}", 5, 0},
      {"reading_progress", "{}", 5, 5},
      {"annotation", "{}", 5, 5},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.payload);
    // A fresh entity id per case keeps an earlier case's event from being folded into or dated
    // from.
    auto event = rebase(c.type, "e" + std::to_string(n++), c.payload, c.given);
    ASSERT_TRUE(event) << event.error().detail();
    // Just the version is dropped; the server sequence stays at 11 in both outcomes, and the
    // payload is stored as the same text it was parsed from.
    EXPECT_EQ(count("SELECT base_version FROM reader_sync_outbox WHERE event_id = '" + *event + "'"), c.kept);
    EXPECT_EQ(count("SELECT base_server_seq FROM reader_sync_outbox WHERE event_id = '" + *event + "'"), 11);
    EXPECT_EQ(text("SELECT payload_json FROM reader_sync_outbox WHERE event_id = '" + *event + "'"), c.payload);
  }
}

TEST_F(sync_outbox_rebasing, a_dated_event_takes_the_latest_known_occurrence_text_as_it_stands) {
  // The earlier event's frozen form and the version-1 row name the same instant; the later candidate wins.
  exec("INSERT INTO reader_sync_outbox (event_id, owner_kind, account_id, device_id, device_sequence, entity_type, "
       "entity_id, operation, status, created_at, local_revision, prepared_mutation_json) VALUES ('old', 'ACCOUNT', "
       "'acc', 'd', 1, 'publication', 'p1', 'upsert', 'ACK', '2020-01-01T00:00:00+00:00', 1, "
       "'{\"occurred_at\":\"2025-03-01T12:00:00Z\"}');"
       "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, revision, created_at) VALUES "
       "('v1', 'publication', 'p1', 'upsert', 1, '2025-03-01 20:00:00');");
  // 20:00:00 without an offset is read as UTC+8, which is 12:00:00Z, the time in the frozen
  // mutation. Both beat the payload's February time, and the version-1 text is stored unconverted.
  // The old row's created_at of 2020 plays no part.
  auto tie = rebase("publication", "p1", "{\"occurredAt\":\"2025-02-01T00:00:00Z\"}", 0);
  ASSERT_TRUE(tie) << tie.error().detail();
  EXPECT_EQ(row(*tie), "0|11|2025-03-01 20:00:00");

  // No earlier event exists for s1, so the payload's own time is taken, with its fraction and
  // +02:00 offset intact.
  auto payload_wins = rebase("shelf", "s1", "{\"occurredAt\":\"2025-04-01T00:00:00.250+02:00\"}", 0);
  ASSERT_TRUE(payload_wins);
  EXPECT_EQ(row(*payload_wins), "0|11|2025-04-01T00:00:00.250+02:00");

  // Nothing real is known of the change's time: it is dated when it is recorded, never at the epoch.
  for (const char* payload : {"{\"occurredAt\":\"1970-01-01T00:00:00Z\"}", "{\"occurredAt\":\"soon\"}", "{}"}) {
    const std::int64_t before = unix_millis(now());
    // The payload is part of the entity id, so the three rounds stay separate entities and none
    // finds a time left by the one before.
    auto nothing_known = rebase("publication", std::string("p-") + payload, payload, 0);
    ASSERT_TRUE(nothing_known) << payload;
    const auto dated = parse_timestamp_millis(
        text("SELECT created_at FROM reader_sync_outbox WHERE event_id = '" + *nothing_known + "'"));
    ASSERT_TRUE(dated) << payload;
    // The second of slack on both sides keeps the check true even if the stored text has no
    // fractions of a second.
    EXPECT_GE(*dated, before - 1000) << payload;
    EXPECT_LE(*dated, unix_millis(now()) + 1000) << payload;
  }
}

TEST_F(sync_outbox_rebasing, an_undated_event_keeps_its_recording_time_and_folds_like_any_recording) {
  // Two recordings of one entity end in one row: the second call returns the first id, its base
  // 5|50 replaces 3|30, and the local revision rises to 2.
  auto first = rebase("reading_progress", "p1", "{\"occurredAt\":\"2020-01-01T00:00:00Z\"}", 3, 30);
  auto second = rebase("reading_progress", "p1", "{\"occurredAt\":\"2020-01-02T00:00:00Z\"}", 5, 50);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(text("SELECT base_version || '|' || base_server_seq || '|' || local_revision FROM reader_sync_outbox"),
            "5|50|2");
  // With a start position of 0, rfind can match at the beginning alone, so this says that the
  // payload's 2020 date did not become the recording time.
  EXPECT_NE(text("SELECT created_at FROM reader_sync_outbox").rfind("2020", 0), 0u);
}

TEST_F(sync_outbox_rebasing, a_held_back_note_fails_the_rebase_and_a_bad_stored_time_is_a_database_error) {
  add_publication("p1");
  // The relocationRequired flag in the note is what holds it back; the empty outbox below shows
  // that the failure left no event behind.
  add_note("n1", "p1", "{\"relocationRequired\":true}");
  auto held = rebase("annotation", "n1", "{}", 0);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().detail(), FIRST_SYNC_EVENT_FAILED_TEXT);
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_outbox"), 0);

  // The stored occurredAt is a number where text is expected. The rebase of s1 has to read this
  // earlier event, and it reports the bad value instead of passing over it.
  exec("INSERT INTO reader_sync_outbox (event_id, owner_kind, account_id, device_id, device_sequence, entity_type, "
       "entity_id, operation, status, created_at, payload_json) VALUES ('e', 'ACCOUNT', 'acc', 'd', 1, 'shelf', "
       "'s1', 'upsert', 'ACK', 't', '{\"occurredAt\":5}')");
  auto bad = rebase("shelf", "s1", "{}", 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), LibraryError::Kind::Database);
}

TEST_F(sync_outbox_rebasing, the_latest_occurrence_comes_from_the_highest_revision_then_sequence) {
  // Revision is compared before sequence: a has the highest sequence, 9, but revision 1, so b and
  // c lead with revision 2, and c wins with sequence 3 over 2. Its occurredAt is null, so
  // created_at stands in. Row x has revision 7 but belongs to another account.
  exec("INSERT INTO reader_sync_outbox (event_id, owner_kind, account_id, device_id, device_sequence, entity_type, "
       "entity_id, operation, status, created_at, local_revision, payload_json, prepared_payload_json) VALUES "
       "('a', 'ACCOUNT', 'acc', 'd', 9, 'shelf', 's1', 'upsert', 'ACK', 'created-a', 1, NULL, NULL), "
       "('b', 'ACCOUNT', 'acc', 'd', 2, 'shelf', 's1', 'upsert', 'ACK', 'created-b', 2, '{\"occurredAt\":\"pay-b\"}', "
       "'{\"occurredAt\":\"prep-b\"}'), "
       "('c', 'ACCOUNT', 'acc', 'd', 3, 'shelf', 's1', 'upsert', 'PENDING', 'created-c', 2, '{\"occurredAt\":null}', "
       "NULL), "
       "('x', 'ACCOUNT', 'other', 'd', 4, 'shelf', 's1', 'upsert', 'PENDING', 'created-x', 7, NULL, NULL)");
  auto c = db();
  auto latest = latest_outbox_occurred_at(c, "acc", "shelf", "s1");
  ASSERT_TRUE(latest);
  EXPECT_EQ(*latest, "created-c");
  // With c down at revision 1, b alone holds revision 2. It carries two payloads, and the prepared
  // one is preferred to the recorded one.
  exec("UPDATE reader_sync_outbox SET local_revision = 1 WHERE event_id = 'c'");
  latest = latest_outbox_occurred_at(c, "acc", "shelf", "s1");
  ASSERT_TRUE(latest);
  EXPECT_EQ(*latest, "prep-b");
  // An entity without events is a success with an empty value, not an error.
  latest = latest_outbox_occurred_at(c, "acc", "shelf", "none");
  ASSERT_TRUE(latest);
  EXPECT_FALSE(*latest);
}

TEST_F(sync_outbox_rebasing, only_a_rejection_of_the_latest_change_for_a_real_reason_is_unresolved) {
  exec("INSERT INTO reader_account_entity_sync_metadata (account_id, entity_type, entity_id, updated_at, "
       "local_revision) VALUES ('acc', 'reading_progress', 'p1', 't', 3)");
  struct Case {
    std::string key;
    std::int64_t revision;
    bool unresolved;
  };
  // The metadata stands at local revision 3. A rejection at 2 concerns a change that has since
  // been replaced, so it no longer counts; one at 3 or 4 does, unless its key is one of the first
  // two, which mark an event as superseded or merged.
  const Case cases[] = {
      {"SYNC_REBASED", 3, false}, {"MERGED_REMOTE_PROGRESS", 3, false}, {"PUSH_CONFLICT", 3, true},
      {"PUSH_CONFLICT", 2, false}, {"", 4, true},
  };
  auto c = db();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.key + " at " + std::to_string(k.revision));
    // An empty key is stored as NULL. That case must come out as unresolved, which a plain SQL
    // inequality on the key would miss, since comparing with NULL is not true.
    exec("DELETE FROM reader_sync_outbox; INSERT INTO reader_sync_outbox (event_id, owner_kind, account_id, "
         "device_id, device_sequence, entity_type, entity_id, operation, status, created_at, local_revision, "
         "last_error_key) VALUES ('e', 'ACCOUNT', 'acc', 'd', 1, 'reading_progress', 'p1', 'upsert', 'REJECTED', "
         "'t', " + std::to_string(k.revision) + ", " + (k.key.empty() ? std::string("NULL") : "'" + k.key + "'") +
         ")");
    auto found = has_unresolved_rejection(c, "acc", "reading_progress", "p1");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, k.unresolved);
  }
  // Nothing is stored for p2, neither metadata nor an event, and the answer is a plain false.
  auto no_metadata = has_unresolved_rejection(c, "acc", "reading_progress", "p2");
  ASSERT_TRUE(no_metadata);
  EXPECT_FALSE(*no_metadata);
}

}  // namespace
}  // namespace brelm
