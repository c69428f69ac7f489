// The automatic conflict pass on a real database: one conflict that cannot be settled does not stop the others,
// a superseded conflict is closed without being counted, kinds without a rule wait for the user, and a conflict
// whose entity still has a change on its way waits (and counts); a membership deleted on both devices at once
// ends with the one delete this device made, whichever of the pull and the push answer comes first.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "sync/conflict_auto_resolution.hpp"
#include "sync/push_results.hpp"
#include "sync/remote_appliers.hpp"
#include "sync_fixture.hpp"

namespace brelm {
namespace {

// Puts conflicts and outbox events into the database by SQL, runs the automatic pass for the
// active account "acct", and compares the returned number with the status of each conflict. That
// number is not simply the number of closed rows: a conflict waiting for a pending event can count
// while it stays open, and a superseded one is closed without counting. Some tests run the pass
// again to check that it picks up what was waiting or does not repeat its work. The parameterised
// fixture further down builds on this one and runs its scenario in two orders.
class ConflictAutoResolution : public test::SyncStoreTest {
 protected:
  ConflictAutoResolution() { add_account("acct", true); }

  // The remote text is stored as given, so a test can keep a document that does not parse. It is
  // joined into the statement, so it must not contain a single quote.
  void conflict(const std::string& id, const std::string& type, const std::string& entity, const std::string& remote,
                int seq, const std::string& created_at) {
    exec("INSERT INTO reader_sync_conflict (conflict_id, account_id, entity_type, entity_id, conflict_kind, "
         "remote_json, server_seq, created_at) VALUES ('" + id + "', 'acct', '" + type + "', '" + entity +
         "', 'PUSH_CONFLICT', '" + remote + "', " + std::to_string(seq) + ", '" + created_at + "')");
  }
  // Stands for a change of the entity that is still on its way. The outbox names types in lower
  // case, such as "annotation", where the conflict table has "ANNOTATION".
  void pending_event(const std::string& id, const std::string& type, const std::string& entity, int sequence) {
    exec("INSERT INTO reader_sync_outbox (event_id, owner_kind, account_id, device_id, device_sequence, entity_type, "
         "entity_id, operation, status, created_at, local_revision) VALUES ('" + id + "', 'ACCOUNT', 'acct', 'd', " +
         std::to_string(sequence) + ", '" + type + "', '" + entity + "', 'upsert', 'PENDING', "
         "'2024-01-02T00:00:00+00:00', 1)");
  }
  std::string status(const std::string& id) {
    return text("SELECT status FROM reader_sync_conflict WHERE conflict_id = '" + id + "'");
  }
};

TEST_F(ConflictAutoResolution, no_conflicts_settles_nothing) {
  auto settled = auto_resolve_sync_conflicts(state(), "acct");
  ASSERT_TRUE(settled) << settled.error().detail();
  EXPECT_EQ(*settled, 0u);
}

TEST_F(ConflictAutoResolution, one_poisoned_conflict_does_not_stop_the_others) {
  add_publication("p1");
  bind("acct", "c1", "p1");
  add_note("n1", "p1", "{}");
  // Has the lowest server_seq and the earliest created_at of the five, so in oldest-first order
  // the other four come after the failure.
  conflict("poison", "PROGRESS", "c1", "not json", 1, "2024-01-01T00:00:01+00:00");
  conflict("shelf", "SHELF", "s1", R"({"name":"S","version":2})", 2, "2024-01-01T00:00:02+00:00");
  conflict("activity", "ACTIVITY", "c1|d|2024-01-01", "{}", 3, "2024-01-01T00:00:03+00:00");
  // Two conflicts for the same note n1: the one with server_seq 5 replaces the one with 4, so only
  // the newer still needs a decision.
  conflict("old-note", "ANNOTATION", "n1", R"({"body":"old"})", 4, "2024-01-01T00:00:04+00:00");
  conflict("new-note", "ANNOTATION", "n1", R"({"body":"new"})", 5, "2024-01-01T00:00:05+00:00");
  pending_event("e-shelf", "shelf", "s1", 1);
  pending_event("e-note", "annotation", "n1", 2);

  auto settled = auto_resolve_sync_conflicts(state(), "acct");
  ASSERT_TRUE(settled) << settled.error().detail();
  // The other three add nothing: the poisoned one failed, ACTIVITY has no rule, and the older note
  // conflict was superseded.
  EXPECT_EQ(*settled, 2u);  // the shelf and the newer note wait for their pending events
  EXPECT_EQ(status("poison"), "PENDING");
  EXPECT_EQ(status("shelf"), "PENDING");
  EXPECT_EQ(status("activity"), "PENDING");
  EXPECT_EQ(status("old-note"), "RESOLVED");
  EXPECT_EQ(status("new-note"), "PENDING");
  // Still the two seeded events: the pass queues nothing for an entity that already has a change
  // waiting.
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_outbox"), 2);
}

TEST_F(ConflictAutoResolution, a_refused_reading_time_component_is_closed_for_the_next_capture) {
  // The test adds no publication p1, so closing this conflict needs no local reading data. Unlike
  // the superseded note conflict above, it is counted.
  conflict("time", "ACTIVITY_COMPONENT", "p1:dev:2024-01-01:0", R"({"totalSeconds":30,"version":2})", 1,
           "2024-01-01T00:00:01+00:00");
  auto settled = auto_resolve_sync_conflicts(state(), "acct");
  ASSERT_TRUE(settled) << settled.error().detail();
  EXPECT_EQ(*settled, 1u);
  EXPECT_EQ(status("time"), "RESOLVED");
}

TEST_F(ConflictAutoResolution, a_held_history_reset_waits_uncounted_then_is_carried_out_once) {
  add_publication("p1");
  bind("acct", "c1", "p1");
  add_note("n1", "p1", "{}");
  // The cached token "old" differs from the "new" of the held conflict, which is how the test sees
  // that the reset was carried out. The conflict names the local id p1 and the cache row the cloud
  // id c1; the binding connects them.
  exec("INSERT INTO reader_cloud_publication_cache (account_id, cloud_publication_id, publication_type, format, "
       "title, resource_sync_policy, cloud_file_state, updated_at, reading_history_reset_token) VALUES ('acct', "
       "'c1', 'ebook', 'EPUB', 'T', 'BOOK_FILE', 'READY', 't', 'old');"
       "INSERT INTO reader_sync_conflict (conflict_id, account_id, entity_type, entity_id, conflict_kind, "
       "remote_json, server_seq, created_at) VALUES ('held', 'acct', 'PUBLICATION', 'p1', "
       "'READING_HISTORY_RESET_HELD', '{\"readingHistoryResetToken\":\"new\"}', 4, 't')");
  // The pending change belongs to a note of the same publication. Carrying out the reset now would
  // delete the note while its change is still unsent.
  pending_event("e-note", "annotation", "n1", 1);
  auto waiting = auto_resolve_sync_conflicts(state(), "acct");
  ASSERT_TRUE(waiting) << waiting.error().detail();
  EXPECT_EQ(*waiting, 0u) << "a reset still waiting settles nothing";
  EXPECT_EQ(status("held"), "PENDING");
  EXPECT_EQ(count("SELECT count(*) FROM reader_note"), 1);

  // Acknowledging the event is the only thing that changes between the two passes, so it alone
  // lets the same conflict row go through.
  exec("UPDATE reader_sync_outbox SET status = 'ACK' WHERE event_id = 'e-note'");
  auto applied = auto_resolve_sync_conflicts(state(), "acct");
  ASSERT_TRUE(applied) << applied.error().detail();
  EXPECT_EQ(*applied, 1u);
  EXPECT_EQ(status("held"), "RESOLVED");
  EXPECT_EQ(count("SELECT count(*) FROM reader_note"), 0) << "the reading data is purged";
  EXPECT_EQ(text("SELECT reading_history_reset_token FROM reader_cloud_publication_cache"), "new");

  // The conflict is resolved by now, so a further pass finds nothing to settle and does not purge
  // again.
  auto again = auto_resolve_sync_conflicts(state(), "acct");
  ASSERT_TRUE(again) << again.error().detail();
  EXPECT_EQ(*again, 0u);
}

TEST_F(ConflictAutoResolution, a_set_aside_change_is_never_read_as_a_snapshot) {
  // A membership whose shelf this library lacks, kept with its wrapper. Read as a snapshot it would be an upsert
  // (no tombstone in the wrapper) and fail the same way on every pass.
  add_publication("p1");
  bind("acct", "c1", "p1");
  // The operation DELETE stands in the wrapper, outside the snapshot; the snapshot alone holds two
  // ids and nothing that says the membership was removed.
  const std::string wrapper =
      R"({"entityId":"c1:cs9","entityType":"RELATION","entityVersion":2,"error":"FOREIGN KEY constraint failed",)"
      R"("operation":"DELETE","serverSeq":3,"snapshot":{"cloudPublicationId":"c1","shelfId":"cs9"}})";
  // The second row has only an error text and no snapshot at all, so there is nothing in it to
  // apply.
  exec("INSERT INTO reader_sync_conflict (conflict_id, account_id, entity_type, entity_id, conflict_kind, "
       "remote_json, server_seq, created_at) VALUES ('aside', 'acct', 'RELATION', 'c1:cs9', "
       "'REMOTE_CHANGE_INVALID', '" + wrapper + "', 3, 't'), ('unreadable', 'acct', 'SHELF', 'cs7', "
       "'REMOTE_CHANGE_INVALID', '{\"error\":\"远端目录关系无效\"}', 4, 't')");
  auto settled = auto_resolve_sync_conflicts(state(), "acct");
  ASSERT_TRUE(settled) << settled.error().detail();
  EXPECT_EQ(*settled, 0u);
  EXPECT_EQ(status("aside"), "PENDING");
  EXPECT_EQ(status("unreadable"), "PENDING");
  // Neither wrapper may turn into a library row: no membership from the first, no shelf from the
  // second.
  EXPECT_EQ(count("SELECT count(*) FROM publication_shelf"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM shelf"), 0);
}

// Both devices take the book off the shelf between two passes; this device's removal is the later one. The server
// keeps the other device's delete and answers this one with a conflict whose snapshot reads like any membership.
// Whichever of the pull and the push answer comes first, the membership stays deleted and no second delete is sent.
class MembershipDeletedTwice : public ConflictAutoResolution, public ::testing::WithParamInterface<bool> {};

TEST_P(MembershipDeletedTwice, sends_no_second_delete) {
  const std::string shelf = "11111111-1111-4111-8111-111111111111";
  // The closing brace is left off on purpose. The prepared payload adds just the brace, the pulled
  // change adds the time first, and the push answer adds the time and the version.
  const std::string members = R"({"cloudPublicationId":"c1","shelfId":")" + shelf + R"(")";
  const std::string theirs_at = R"(,"occurredAt":"2025-01-01T00:00:00Z")";
  add_publication("p1");
  bind("acct", "c1", "p1");
  // State after the local removal: the membership is kept as a row with is_deleted 1, and its
  // delete is pending. The event is based on version 1, while the server is already at 2 through
  // the other device's delete, hence the conflict answer.
  exec("INSERT INTO shelf (id, name, sort_order, created_at, updated_at) VALUES ('" + shelf + "', 'S', 0, 't', 't');"
       "INSERT INTO reader_entity_binding (account_id, entity_type, cloud_entity_id, local_entity_id, created_at, "
       "updated_at) VALUES ('acct', 'SHELF', '" + shelf + "', '" + shelf + "', 't', 't');"
       "INSERT INTO publication_shelf (publication_id, shelf_id, created_at, updated_at, sync_version, is_deleted) "
       "VALUES ('p1', '" + shelf + "', 't', 't', 1, 1);"
       "INSERT INTO reader_sync_outbox (event_id, owner_kind, account_id, device_id, device_sequence, entity_type, "
       "entity_id, operation, status, created_at, local_revision, base_version, prepared_payload_json) VALUES "
       "('mine', 'ACCOUNT', 'acct', 'd', 1, 'publication_shelf', 'p1:" + shelf + "', 'delete', 'PENDING', "
       "'2025-01-01T00:05:00+00:00', 1, 1, '" + members + "}')");

  auto pull = [&] {
    auto c = db();
    // The change names the membership by its cloud id, "c1:" and the shelf, whereas the local
    // event uses "p1:" and the shelf. The shelf has the same id on both sides through its binding.
    const RemoteChange theirs{7, "RELATION", "c1:" + shelf, "DELETE", 2,
                              boost::json::parse(members + theirs_at + "}")};
    auto applied = apply_remote_relation(c, "acct", theirs);
    ASSERT_TRUE(applied) << applied.error().detail();
  };
  // Answers event "mine" with the same version 2 and server_seq 7 as the pulled change, so both
  // describe one state of the server. The snapshot carries no sign of the deletion; taken at face
  // value it would bring the membership back.
  auto answer = [&] {
    MutationResult conflict;
    conflict.event_id = "mine";
    conflict.status = "CONFLICT";
    conflict.entity_version = 2;
    conflict.server_seq = 7;
    conflict.conflict = boost::json::parse(members + theirs_at + R"(,"version":2})");
    auto kept = apply_push_results(state(), "acct", {conflict});
    ASSERT_TRUE(kept) << kept.error().detail();
  };
  if (GetParam()) {
    pull();
    answer();
  } else {
    answer();
    pull();
  }
  // A second pass is run because a conflict left open, or a delete queued by the first pass, would
  // show its effect there or in the counts below.
  for (int pass = 0; pass < 2; ++pass) {
    auto settled = auto_resolve_sync_conflicts(state(), "acct");
    ASSERT_TRUE(settled) << settled.error().detail();
  }
  // Counts events of every status, so a second delete is noticed even if it is no longer pending.
  EXPECT_EQ(count("SELECT count(*) FROM reader_sync_outbox WHERE entity_type = 'publication_shelf'"), 1)
      << "only this device's own delete";
  EXPECT_EQ(count("SELECT count(*) FROM reader_sync_outbox WHERE status = 'PENDING'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM reader_sync_conflict WHERE status = 'PENDING'"), 0);
  // Here count() returns the is_deleted column itself and not a number of rows; 1 means that the
  // membership is still deleted.
  EXPECT_EQ(count("SELECT is_deleted FROM publication_shelf WHERE publication_id = 'p1'"), 1)
      << "the membership is not revived";
}

// The names replace the plain index in the test output, so a failure says which order broke.
// GoogleTest accepts only letters, digits and underscores in them.
INSTANTIATE_TEST_SUITE_P(EitherOrder, MembershipDeletedTwice, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "pull_first" : "push_answer_first"; });

TEST_F(ConflictAutoResolution, a_switched_account_ends_the_pass) {
  conflict("shelf", "SHELF", "s1", R"({"name":"S"})", 2, "2024-01-01T00:00:02+00:00");
  // The conflict itself could be settled; what ends the pass is that "acct" is no longer active.
  // This fails the whole call, whereas a poisoned conflict is merely passed over.
  exec("UPDATE reader_account_cache SET is_active = 0");
  auto settled = auto_resolve_sync_conflicts(state(), "acct");
  ASSERT_FALSE(settled);
  EXPECT_EQ(settled.error().detail(), "ACCOUNT_SWITCHED");
}

}  // namespace
}  // namespace brelm
