// The sync runtime row and the sync status on a real database: the phase writers, the phase a finished pass
// leaves, which rejections still count, and the status the interface reads.
#include <gtest/gtest.h>

#include "core/json/record_io.hpp"
#include "sync/sync_runtime.hpp"
#include "sync_fixture.hpp"

namespace brelm {
namespace {

// Drives the runtime row through its writers and reads it back as one string, then checks the
// counts and the status derived from the stored rows. In the database tests event() fills the
// outbox, direct inserts add conflicts, recoveries and cursors, and the functions under test turn
// these into a phase, a count or an error key. Steps within a test build on each other: the row
// left by one call is the start of the next, so their order matters. The last test needs no
// database and hands plain facts to build_sync_status, which clamps the counts and picks the error
// key.
class sync_runtime : public test::SyncStoreTest {
 protected:
  // Stores one outbox event for account 'acc'. An empty key is bound as NULL, which the rejection
  // count treats as a group of its own.
  void event(const std::string& id, const std::string& entity, const std::string& status,
             const std::optional<std::string>& key, int revision, const std::string& created_at,
             const std::string& type = "annotation", int sequence = 0) {
    // Keeps counting across calls, so events stored without an explicit sequence get distinct
    // device sequences: 101, 102 and so on.
    static int next = 100;
    auto c = db();
    auto added = c.execute(
        "INSERT INTO reader_sync_outbox (event_id, owner_kind, account_id, device_id, device_sequence, entity_type, "
        "entity_id, operation, status, last_error_key, created_at, local_revision) VALUES (?1, 'ACCOUNT', 'acc', "
        "'d', ?2, ?3, ?4, 'upsert', ?5, ?6, ?7, ?8)",
        id, sequence ? sequence : ++next, type, entity, status, key, created_at, revision);
    // A failed ASSERT leaves this helper only; the calling test runs on without the event.
    ASSERT_TRUE(added) << added.error().detail();
  }
  // Joins the columns into one string so that a single comparison covers the row. COALESCE is
  // needed because in SQLite joining a NULL with || makes the whole result NULL.
  std::string runtime_row() {
    return text("SELECT phase || '|' || retry_count || '|' || COALESCE(next_retry_at, '-') || '|' || "
                "COALESCE(last_error_key, '-') || '|' || COALESCE(last_attempt_at, '-') || '|' || "
                "COALESCE(last_success_at, '-') FROM reader_sync_runtime WHERE account_id = 'acc'");
  }
  // Uses EXPECT because ASSERT cannot return from a function with a result; a failed count is
  // reported and gives an empty value.
  PendingRejections rejections() {
    auto c = db();
    auto counted = count_pending_rejections(c, "acc");
    EXPECT_TRUE(counted) << counted.error().detail();
    return counted ? *counted : PendingRejections{};
  }
};

TEST_F(sync_runtime, the_phase_writers_keep_or_clear_the_retry_state_as_each_should) {
  ASSERT_TRUE(store_sync_retry_state(state(), "acc", "NETWORK_ERROR", 2, std::string("2030-01-01T00:00:00+00:00")));
  EXPECT_EQ(runtime_row(), "OFFLINE|2|2030-01-01T00:00:00+00:00|NETWORK_ERROR|-|-");
  // Starting a pass changes the phase and stamps the attempt, but keeps the retry count, the next
  // retry time and the last error.
  ASSERT_TRUE(mark_sync_started(state(), "acc"));
  // The attempt time is set inside the call, so it is read back and spliced into the expected
  // rows.
  const std::string attempt = text("SELECT last_attempt_at FROM reader_sync_runtime");
  EXPECT_EQ(runtime_row(), "SYNCING|2|2030-01-01T00:00:00+00:00|NETWORK_ERROR|" + attempt + "|-");
  // Only the unreachable server gives OFFLINE here. The lower-case network_error gives RETRYING
  // although NETWORK_ERROR gave OFFLINE above, so the match is case-sensitive.
  for (const char* key : {"network_error", "SERVER_UNREACHABLE", "HTTP_500"}) {
    ASSERT_TRUE(store_sync_retry_state(state(), "acc", key, 3, std::nullopt));
    EXPECT_EQ(text("SELECT phase FROM reader_sync_runtime"),
              std::string(key) == "SERVER_UNREACHABLE" ? "OFFLINE" : "RETRYING")
        << key;
  }
  // Setting a phase directly zeroes the retry count, drops the next retry time and replaces the
  // error key with the argument, so nullopt clears it. The attempt time survives.
  ASSERT_TRUE(set_sync_runtime_phase(state(), "acc", "PAUSED", std::string("SYNC_UNAVAILABLE")));
  EXPECT_EQ(runtime_row(), "PAUSED|0|-|SYNC_UNAVAILABLE|" + attempt + "|-");
  ASSERT_TRUE(set_sync_runtime_phase(state(), "acc", "PENDING", std::nullopt));
  EXPECT_EQ(runtime_row(), "PENDING|0|-|-|" + attempt + "|-");
}

TEST_F(sync_runtime, a_finished_pass_takes_conflicts_then_rejections_then_pending_events) {
  ASSERT_TRUE(finish_sync_run(state(), "acc"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_runtime"), 0) << "no row is made by finishing";

  // Leaves a retry count, a retry time and an error key in the row, so that the next finish has
  // something to clear.
  ASSERT_TRUE(store_sync_retry_state(state(), "acc", "HTTP_500", 4, std::string("2030-01-01T00:00:00+00:00")));
  // A pending event, a rejection and an open conflict now exist together; the steps below remove
  // them one at a time, from the strongest to the weakest.
  event("p", "n1", "PENDING", std::nullopt, 1, "2025-01-01T00:00:00+00:00");
  event("r", "n2", "REJECTED", std::string("PUSH_CONFLICT"), 1, "2025-01-01T00:00:00+00:00");
  exec("INSERT INTO reader_sync_conflict (conflict_id, account_id, entity_type, entity_id, conflict_kind, "
       "remote_json, created_at) VALUES ('k', 'acc', 'ANNOTATION', 'c', 'PUSH_CONFLICT', '{}', 't')");
  ASSERT_TRUE(finish_sync_run(state(), "acc"));
  EXPECT_EQ(runtime_row(), "CONFLICT|0|-|PUSH_CONFLICT|-|-");

  // With the conflict settled, the rejection decides: the phase becomes FAILED and the error key
  // is that of the rejection.
  exec("UPDATE reader_sync_conflict SET status = 'RESOLVED'");
  ASSERT_TRUE(finish_sync_run(state(), "acc"));
  EXPECT_EQ(runtime_row(), "FAILED|0|-|PUSH_CONFLICT|-|-");

  // A rejection under SYNC_REBASED no longer counts, which leaves the pending event to decide and
  // clears the error key.
  exec("UPDATE reader_sync_outbox SET last_error_key = 'SYNC_REBASED' WHERE event_id = 'r'");
  ASSERT_TRUE(finish_sync_run(state(), "acc"));
  EXPECT_EQ(runtime_row(), "PENDING|0|-|-|-|-");

  // With nothing left open the pass ends IDLE. Only this outcome stamps last_success_at; the three
  // before it left it empty.
  exec("UPDATE reader_sync_outbox SET status = 'ACK' WHERE event_id = 'p'");
  ASSERT_TRUE(finish_sync_run(state(), "acc"));
  const std::string success = text("SELECT last_success_at FROM reader_sync_runtime");
  EXPECT_EQ(runtime_row(), "IDLE|0|-|-|-|" + success);
}

TEST_F(sync_runtime, rejections_count_once_per_entity_unless_something_made_them_moot) {
  // One entity rejected twice: only the later revision counts, under its key.
  event("n1-old", "n1", "REJECTED", std::string("OLD_KEY"), 1, "2025-01-01T00:00:00+00:00");
  event("n1-new", "n1", "REJECTED", std::string("PUSH_CONFLICT"), 2, "2025-01-03T00:00:00+00:00");
  // Rejected without a key, long ago: the first group.
  event("n2", "n2", "REJECTED", std::nullopt, 1, "2024-12-01T00:00:00+00:00");
  // Ignored keys.
  event("n3", "n3", "REJECTED", std::string("SYNC_REBASED"), 1, "2024-01-01T00:00:00+00:00");
  // Both ignored events are older than n2, so counting either by mistake would change the first
  // group as well as the total.
  event("n4", "n4", "REJECTED", std::string("LOCAL_LOCATION_PENDING"), 1, "2024-01-01T00:00:00+00:00");
  // A later clean acknowledgement settles it; one at the same time does not.
  event("n5", "n5", "REJECTED", std::string("PUSH_CONFLICT"), 1, "2025-01-01T00:00:00+00:00");
  event("n5-ack", "n5", "ACK", std::nullopt, 1, "2025-01-02T00:00:00+00:00");
  event("n6", "n6", "REJECTED", std::string("PUSH_CONFLICT"), 1, "2025-01-01T00:00:00+00:00");
  event("n6-ack", "n6", "ACK", std::nullopt, 1, "2025-01-01T00:00:00+00:00");
  // A recovery under way.
  event("n7", "n7", "REJECTED", std::string("PUSH_CONFLICT"), 1, "2025-01-01T00:00:00+00:00");
  // This pending event is the retry of n7. The recovery row below links the two, and that keeps n7
  // out of the count.
  event("n7-recovery", "n7", "PENDING", std::nullopt, 0, "2025-01-01T00:00:00+00:00");
  exec("INSERT INTO reader_sync_resolution_recovery (account_id, rejected_event_id, recovery_event_id, created_at) "
       "VALUES ('acc', 'n7', 'n7-recovery', 't')");
  // A publication deleted in the cloud, by cloud id and through its binding for a membership.
  add_publication("local-1");
  // Ties the cloud id to the local one. The membership below names local-1, so its deleted
  // publication can be found only through this binding.
  bind("acc", "cloud-1", "local-1");
  exec("INSERT INTO reader_cloud_publication_cache (account_id, cloud_publication_id, publication_type, format, "
       "title, resource_sync_policy, cloud_file_state, updated_at, deleted_at) VALUES ('acc', 'cloud-1', 'ebook', "
       "'EPUB', 'T', 'BOOK_FILE', 'DELETED', 't', 't')");
  event("pub", "cloud-1", "REJECTED", std::string("PUSH_CONFLICT"), 1, "2025-01-01T00:00:00+00:00", "publication");
  event("rel", "local-1:shelf", "REJECTED", std::string("PUSH_CONFLICT"), 1, "2025-01-01T00:00:00+00:00",
        "publication_shelf");

  const PendingRejections counted = rejections();
  // The three are n1 by its second revision, n2, and n6, whose acknowledgement carries the same
  // time as its rejection.
  EXPECT_EQ(counted.total, 3);
  // The first group has no key of its own, so the general SYNC_REJECTED is reported for it.
  EXPECT_EQ(counted.first_key, "SYNC_REJECTED");
  ASSERT_EQ(counted.groups.size(), 2u);
  EXPECT_FALSE(counted.groups[0].error_key);
  EXPECT_EQ(counted.groups[1].error_key, "PUSH_CONFLICT");
  // The group holds n1-new of January 3 and n6 of January 1, and reports the earlier time.
  EXPECT_EQ(counted.groups[1].earliest_rejected_at, "2025-01-01T00:00:00+00:00");
}

TEST_F(sync_runtime, the_status_is_logged_out_without_an_account_and_assembled_for_the_active_one) {
  // A stored row for 'acc' must not show through while no account is active: neither PAUSED nor
  // its key appears in the status below.
  ASSERT_TRUE(set_sync_runtime_phase(state(), "acc", "PAUSED", std::string("X")));
  auto status = load_sync_status(state());
  ASSERT_TRUE(status) << status.error().detail();
  EXPECT_EQ(write_record_text(*status),
            "{\"accountId\":null,\"phase\":\"LOGGED_OUT\",\"pendingEventCount\":0,\"pendingConflictCount\":0,"
            "\"actionRequiredConflictCount\":0,\"retryCount\":0,\"nextRetryAt\":null,\"lastErrorKey\":null,"
            "\"lastAttemptAt\":null,\"lastSuccessAt\":null,\"bootstrapSummary\":null,\"openBookConflictCount\":0}");

  add_account("acc", true);
  // Removes the PAUSED row, so the status has to fall back to IDLE and take its error key from the
  // rejections.
  exec("DELETE FROM reader_sync_runtime");
  event("p1", "n1", "PENDING", std::nullopt, 1, "2025-01-01T00:00:00+00:00");
  event("r1", "n2", "REJECTED", std::string("PUSH_CONFLICT"), 1, "2025-01-01T00:00:00+00:00");
  exec("INSERT INTO reader_sync_conflict (conflict_id, account_id, entity_type, entity_id, conflict_kind, "
       "remote_json, created_at) VALUES ('k1', 'acc', 'ANNOTATION', 'c', 'PUSH_CONFLICT', '{}', 't'), "
       "('k2', 'acc', 'ACTIVITY', 'c', 'PUSH_CONFLICT', '{}', 't'), "
       "('k3', 'acc', 'PUBLICATION', 'c', 'FILENAME_CONFLICT', '{}', 't')");
  status = load_sync_status(state());
  ASSERT_TRUE(status) << status.error().detail();
  EXPECT_EQ(status->account_id, "acc");
  EXPECT_EQ(status->phase, "IDLE");
  // One pending event plus one rejection that still counts.
  EXPECT_EQ(status->pending_event_count, 2u);
  EXPECT_EQ(status->pending_conflict_count, 3u);
  // None of the three conflicts has a resolution event, yet two need the user, so the entity type
  // or the conflict kind can decide this alone.
  EXPECT_EQ(status->action_required_conflict_count, 2u);
  EXPECT_EQ(status->last_error_key, "PUSH_CONFLICT");

  // Creates the row again with its own error key, which now takes precedence over the
  // PUSH_CONFLICT of the rejection.
  ASSERT_TRUE(store_sync_retry_state(state(), "acc", "HTTP_500", 1, std::nullopt));
  // An unreadable summary must not fail the whole status; it is left out and the other fields
  // still load.
  exec("UPDATE reader_sync_runtime SET summary_json = 'not a summary'");
  status = load_sync_status(state());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->phase, "RETRYING");
  EXPECT_EQ(status->last_error_key, "HTTP_500");
  EXPECT_EQ(status->retry_count, 1u);
  EXPECT_FALSE(status->bootstrap_summary);
}

TEST_F(sync_runtime, a_rejected_resolution_needs_the_user_unless_it_awaits_automatic_recovery) {
  event("e-missing", "x", "REJECTED", std::string("PUBLICATION_NOT_FOUND"), 1, "t");
  event("e-other", "y", "REJECTED", std::string("PUSH_CONFLICT"), 1, "t");
  event("e-recovery", "z", "REJECTED", std::string("PUBLICATION_NOT_FOUND"), 1, "t");
  // The recovery row names e-recovery as the recovery event itself, so its rejection means that
  // the automatic way has already been tried.
  exec("INSERT INTO reader_sync_resolution_recovery (account_id, rejected_event_id, recovery_event_id, created_at) "
       "VALUES ('acc', 'e-any', 'e-recovery', 't');"
       "INSERT INTO reader_sync_conflict (conflict_id, account_id, entity_type, entity_id, conflict_kind, "
       "remote_json, created_at, resolution_event_id) VALUES "
       "('left-to-recovery', 'acc', 'PROGRESS', 'p', 'PUSH_CONFLICT', '{}', 't', 'e-missing'), "
       "('rejected', 'acc', 'PROGRESS', 'p', 'PUSH_CONFLICT', '{}', 't', 'e-other'), "
       "('recovery-rejected', 'acc', 'PROGRESS', 'p', 'PUSH_CONFLICT', '{}', 't', 'e-recovery'), "
       "('note-missing', 'acc', 'ANNOTATION', 'p', 'PUSH_CONFLICT', '{}', 't', 'e-missing'), "
       "('plain', 'acc', 'SHELF', 'p', 'PUSH_CONFLICT', '{}', 't', NULL)");
  auto c = db();
  auto counted = count_action_required_conflicts(c, "acc");
  ASSERT_TRUE(counted);
  // Counted are 'rejected', 'recovery-rejected' and 'note-missing'. A missing publication is left
  // to recovery for the progress conflict but not for the annotation, and 'plain' has no rejected
  // resolution.
  EXPECT_EQ(*counted, 3u);
}

TEST_F(sync_runtime, the_first_sync_is_complete_once_a_bootstrap_version_is_stored) {
  auto none = load_bootstrap_completed(state(), "acc");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // A cursor row alone is not enough: version 0 still means that the first sync is not complete.
  exec("INSERT INTO reader_sync_cursor (account_id, bootstrap_version) VALUES ('acc', 0)");
  auto staged = load_bootstrap_completed(state(), "acc");
  ASSERT_TRUE(staged);
  EXPECT_FALSE(*staged);
  exec("UPDATE reader_sync_cursor SET bootstrap_version = 3");
  auto done = load_bootstrap_completed(state(), "acc");
  ASSERT_TRUE(done);
  EXPECT_TRUE(*done);
}

TEST(sync_status, of_an_active_account) {
  // Without runtime facts the phase is IDLE, and the pending events are 2 unsent plus 1 rejected,
  // which makes 3.
  SyncStatusFacts never_synced{"1001", std::nullopt, 2, 1, 3, 1, {}};
  const auto idle = build_sync_status(never_synced);
  EXPECT_EQ(idle.phase, "IDLE");
  EXPECT_EQ(idle.pending_event_count, 3u);
  EXPECT_EQ(idle.pending_conflict_count, 3u);
  EXPECT_FALSE(idle.last_attempt_at || idle.bootstrap_summary || idle.last_error_key);

  // The negative numbers test the clamping, and the mixed offsets test the ordering. Compared as
  // text, 02:00Z would come before 09:00+08:00, although the latter is 01:00 UTC and therefore
  // older.
  SyncStatusFacts rejected{"1001",
                           SyncRuntimeFacts{"FAILED", -2, std::nullopt, std::nullopt, "a", std::nullopt,
                                            std::string("{\"accountId\":1}")},
                           -5, 3, -1, 0,
                           {{std::string("B_KEY"), "2026-01-02T00:00:00Z"},
                            {std::nullopt, "2026-01-01T09:00:00+08:00"},
                            {std::string("A_KEY"), "2026-01-01T02:00:00Z"}}};
  const auto failed = build_sync_status(rejected);
  EXPECT_EQ(failed.phase, "FAILED");
  EXPECT_EQ(failed.retry_count, 0u);
  // The -5 is raised to 0 before the 3 rejections are added; clamping the sum of -2 instead would
  // give 0.
  EXPECT_EQ(failed.pending_event_count, 3u);
  EXPECT_EQ(failed.pending_conflict_count, 0u);
  EXPECT_FALSE(failed.bootstrap_summary.has_value());  // a stored text that is not a summary shows none
  EXPECT_EQ(failed.last_error_key, "SYNC_REJECTED");     // 01:00 UTC on Jan 1 is the oldest rejection
  rejected.rejection_groups[1].earliest_rejected_at = "2026-01-01T10:00:00+08:00";  // the same instant as A_KEY's
  // The keyless group does not win the tie: A_KEY sorts before SYNC_REJECTED, the name shown for a
  // missing key.
  EXPECT_EQ(build_sync_status(rejected).last_error_key, "A_KEY");                  // ties go by key
  rejected.runtime->last_error_key = "NETWORK_ERROR";
  EXPECT_EQ(build_sync_status(rejected).last_error_key, "NETWORK_ERROR");
  // The runtime's own key has to go first, or it would hide what the next check is about.
  rejected.runtime->last_error_key.reset();
  // The groups are still filled in, but with no rejection needing attention they supply no error
  // key.
  rejected.rejected_needing_attention = 0;
  EXPECT_FALSE(build_sync_status(rejected).last_error_key.has_value());
}

}  // namespace
}  // namespace brelm
