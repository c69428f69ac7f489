// Applying push answers: the outcome of every result status with its database effects, conflicts, versions,
// re-basing, the file-name follow-ups, and the all-or-nothing transaction.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "core/library_error.hpp"
#include "push_test_support.hpp"
#include "sync/push_results.hpp"

namespace brelm {
namespace {

// Feeds hand-built push answers to apply_push_results and reads the outcome back from the SQL
// tables. A test seeds outbox rows, metadata and bindings, builds its answers with result(), and
// hands them to apply(). The event id is what ties an answer to its outbox row, so the two must be
// spelled alike. Summaries such as event_state() and conflicts() fold several columns into one
// text to compare. The appliers stay default-constructed unless a test or the file-name fixture
// sets them, and those hooks note what they receive in applied_.
MutationResult result(const std::string& event_id, const std::string& status,
                      std::optional<std::string> error_key = std::nullopt,
                      std::optional<std::int64_t> version = std::nullopt, std::optional<std::int64_t> seq = std::nullopt) {
  MutationResult r;
  r.event_id = event_id;
  r.status = status;
  r.error_key = std::move(error_key);
  r.entity_version = version;
  r.server_seq = seq;
  return r;
}

// Each test starts with the active account 'acc', which apply() names on every call, so the
// outcome is steered by the seeded rows and the answers alone.
class sync_push_results : public test::PushTest {
 protected:
  void SetUp() override { add_account("acc", true); }
  // Passes appliers_ as it stands at the moment of the call, so hooks have to be set before it.
  LibraryResult<void> apply(const std::vector<MutationResult>& results) {
    return apply_push_results(state(), "acc", results, appliers_);
  }
  // Seeds the row with local_revision 3 and names no acknowledged columns, so an
  // acknowledged_revision seen later was written by the call under test. The type takes the local
  // lower-case spelling ('shelf'), unlike the conflict table's 'SHELF'. The texts are pasted into
  // the SQL as they are and must hold no single quote.
  void metadata(const std::string& type, const std::string& id, int version, int seq) {
    exec("INSERT INTO reader_account_entity_sync_metadata (account_id, entity_type, entity_id, entity_version, "
         "base_server_seq, is_deleted, updated_at, local_revision) VALUES ('acc', '" + type + "', '" + id + "', " +
         std::to_string(version) + ", " + std::to_string(seq) + ", 0, 't', 3)");
  }
  // Gives for instance "ACK|ALREADY|1": status, error key, and whether an acknowledgement time is
  // set. The COALESCE is needed because in SQLite joining a NULL with || makes the whole text
  // NULL. Testing the time with IS NOT NULL keeps the clock out of the expected values.
  std::string event_state(const std::string& id) {
    return text("SELECT status || '|' || COALESCE(last_error_key, 'null') || '|' || (acknowledged_at IS NOT NULL) "
                "FROM reader_sync_outbox WHERE event_id = '" + id + "'");
  }
  // The inner ORDER BY feeds the rows to group_concat sorted by conflict_id, so the expected text
  // does not hang on insertion order. With no rows group_concat gives NULL, which the outer
  // COALESCE turns into an empty text.
  std::string conflicts() {
    return text("SELECT COALESCE(group_concat(conflict_id || '|' || conflict_kind || '|' || status, ' '), '') FROM "
                "(SELECT * FROM reader_sync_conflict ORDER BY conflict_id)");
  }
  RemoteChangeAppliers appliers_;
  // Filled by the hooks in the order they are called. They capture the fixture by reference and
  // push a copy of each change, so the entries outlive the call.
  std::vector<RemoteChange> applied_;
};

// One batch mixes five statuses, so this also shows that a refusal in the middle does not stop the
// results after it. Accepted, duplicate and conflicting events end as ACK, and the other two as
// REJECTED without an acknowledgement time.
TEST_F(sync_push_results, each_status_closes_its_event) {
  add_event({.id = "a", .sequence = 1, .entity_id = "s1"});
  add_event({.id = "d", .sequence = 2, .entity_id = "s2"});
  add_event({.id = "c", .sequence = 3, .entity_id = "s3", .payload = "{\"name\":\"mine\"}"});
  add_event({.id = "r", .sequence = 4, .entity_id = "s4"});
  add_event({.id = "x", .sequence = 5, .entity_id = "s5"});
  // The server sequence 9 becomes the last part of the conflict id, "acc:SHELF:s3:9".
  auto conflict = result("c", "CONFLICT", std::nullopt, std::nullopt, 9);
  conflict.conflict = boost::json::parse("{\"name\":\"theirs\"}");
  auto done = apply({result("a", "APPLIED"), result("d", "DUPLICATE", "ALREADY"), conflict,
                     result("r", "REJECTED", "INVALID"), result("x", "STRANGE", "K")});
  ASSERT_TRUE(done) << done.error().detail();
  EXPECT_EQ(event_state("a"), "ACK|null|1");
  // A duplicate counts as accepted, yet the error key that came with it is kept.
  EXPECT_EQ(event_state("d"), "ACK|ALREADY|1");
  // A conflict closes its event as well: the disagreement lives on in the conflict row, not in the
  // outbox.
  EXPECT_EQ(event_state("c"), "ACK|null|1");
  EXPECT_EQ(event_state("r"), "REJECTED|INVALID|0");
  // A status the device does not know ends as a refusal with the key it came with, so the event
  // does not stay PENDING.
  EXPECT_EQ(event_state("x"), "REJECTED|K|0");
  EXPECT_EQ(conflicts(), "acc:SHELF:s3:9|PUSH_CONFLICT|PENDING");
  // The event has no prepared payload, so the local side of the record is its plain payload. The
  // remote side is the answer's conflict document.
  EXPECT_EQ(text("SELECT local_json || ' ' || remote_json FROM reader_sync_conflict"),
            "{\"name\":\"mine\"} {\"name\":\"theirs\"}");
}

TEST_F(sync_push_results, account_check_and_unknown_events_apply_nothing) {
  add_event({.id = "a", .sequence = 1, .entity_id = "s1"});
  add_event({.id = "b", .sequence = 2, .entity_id = "s2"});
  // The unknown id stands last on purpose: two good results come before it, and 'a' must still be
  // PENDING afterwards. Were results kept one by one, 'a' would already read ACK.
  auto unknown = apply({result("a", "APPLIED"), result("b", "APPLIED"), result("nowhere", "APPLIED")});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(library_error_message(unknown.error()), "服务端返回未知事件结果");
  EXPECT_EQ(event_state("a"), "PENDING|null|0");

  add_event({.id = "theirs", .sequence = 3, .entity_id = "s3", .account = "acc2"});
  EXPECT_FALSE(apply({result("theirs", "APPLIED")})) << "another account's event is unknown here";

  // An empty list of answers is a success, not an error.
  EXPECT_TRUE(apply({}));
  // Deactivates the cached accounts before adding acc2 as the active one, so 'acc' is still cached
  // but no longer current. That is what makes the next call fail with ACCOUNT_SWITCHED and leave
  // the event alone.
  exec("UPDATE reader_account_cache SET is_active = 0");
  add_account("acc2", true);
  auto switched = apply({result("a", "APPLIED")});
  ASSERT_FALSE(switched);
  EXPECT_EQ(error_code(switched.error()), "ACCOUNT_SWITCHED");
  EXPECT_EQ(event_state("a"), "PENDING|null|0");
  // Empties the cache altogether, which is a different case from a switch: there is no active
  // account to disagree with 'acc'. The same event, still PENDING after the two failures, is now
  // accepted.
  exec("DELETE FROM reader_account_cache");
  EXPECT_TRUE(apply({result("a", "APPLIED")})) << "with no cached account at all the check passes";
}

TEST_F(sync_push_results, versions_only_grow_whatever_the_status) {
  metadata("shelf", "s1", 5, 50);
  add_event({.id = "r", .sequence = 1, .entity_id = "s1"});
  add_event({.id = "r2", .sequence = 2, .entity_id = "s1"});
  // Both answers are refusals, yet their versions count. Each column keeps its own maximum: the
  // version goes 5, 8, 8 (6 is lower), while the sequence goes 50, 80, 90, which gives "8|90".
  ASSERT_TRUE(apply({result("r", "REJECTED", "X", 8, 80), result("r2", "REJECTED", "X", 6, 90)}));
  EXPECT_EQ(text("SELECT entity_version || '|' || base_server_seq FROM reader_account_entity_sync_metadata"),
            "8|90");
  ASSERT_TRUE(apply({}));
}

// Four events of one shelf differ in a single respect each, so the re-basing rule can be read from
// which of them moves when 'a' is accepted at version 7 and sequence 70.
TEST_F(sync_push_results, acceptance_acknowledges_and_rebases_unfrozen_followers) {
  metadata("shelf", "s1", 1, 0);
  add_event({.id = "a", .sequence = 1, .entity_id = "s1", .base_version = 1, .prepared_payload = "{\"n\":1}",
             .local_revision = 2});
  // Has the same base version as 'a' and no prepared payload, so it is the one follower that
  // moves, from 1:0 to 7:70.
  add_event({.id = "next", .sequence = 2, .entity_id = "s1", .base_version = 1});
  // The prepared payload is what freezes an event: its base stays 1:0 although it matches that of
  // 'a'.
  add_event({.id = "frozen", .sequence = 3, .entity_id = "s1", .base_version = 1, .prepared_payload = "{}"});
  // Base version 4 is not the base 'a' was built on, so this event is left as it is even without a
  // prepared payload.
  add_event({.id = "other", .sequence = 4, .entity_id = "s1", .base_version = 4});
  // The conflict names 'a' as its resolution event, so accepting 'a' has to turn it from PENDING
  // to RESOLVED.
  exec("INSERT INTO reader_sync_conflict (conflict_id, account_id, entity_type, entity_id, conflict_kind, "
       "remote_json, status, created_at, resolution_event_id) VALUES ('k1', 'acc', 'SHELF', 's1', 'PUSH_CONFLICT', "
       "'{}', 'PENDING', 't', 'a')");
  ASSERT_TRUE(apply({result("a", "APPLIED", std::nullopt, 7, 70)}));
  EXPECT_EQ(text("SELECT group_concat(event_id || ':' || base_version || ':' || base_server_seq, ' ') FROM "
                 "(SELECT * FROM reader_sync_outbox ORDER BY device_sequence)"),
            "a:1:0 next:7:70 frozen:1:0 other:4:0");
  // The answer brought no snapshot, so the acknowledged one is the prepared payload of 'a', and
  // the acknowledged revision is that event's local revision, 2.
  EXPECT_EQ(text("SELECT acknowledged_revision || '|' || acknowledged_snapshot_json || '|' || entity_version FROM "
                 "reader_account_entity_sync_metadata"),
            "2|{\"n\":1}|7");
  EXPECT_EQ(text("SELECT status FROM reader_sync_conflict WHERE conflict_id = 'k1'"), "RESOLVED");

  // This event has the default local revision 1, below the 2 already acknowledged. The server's
  // snapshot replaces the stored one while the revision stays at 2, so the two columns follow
  // different rules.
  auto with_snapshot = result("next", "APPLIED");
  with_snapshot.snapshot = boost::json::parse("{\"name\":\"server\"}");
  ASSERT_TRUE(apply({with_snapshot}));
  EXPECT_EQ(text("SELECT acknowledged_revision || '|' || acknowledged_snapshot_json FROM "
                 "reader_account_entity_sync_metadata"),
            "2|{\"name\":\"server\"}") << "the revision never goes down";
}

// A conflict id reads account, kind, entity id and server sequence, with 0 when the answer gives
// no sequence. Each event here takes a different way from its local id to the id used in that
// record.
TEST_F(sync_push_results, conflicts_are_aimed_at_server_ids) {
  add_publication("p1");
  bind("acc", "c1", "p1");
  // Without a column list the values follow the table's own order, in which the cloud id comes
  // before the local one: 'cloud-n1' stands for the local note 'n1'.
  exec("INSERT INTO reader_entity_binding VALUES ('acc', 'ANNOTATION', 'cloud-n1', 'n1', 't', 't')");
  add_event({.id = "n", .sequence = 1, .type = "annotation", .entity_id = "n1"});
  add_event({.id = "p", .sequence = 2, .type = "reading_progress", .entity_id = "p1"});
  // Both halves of a membership's id come from the prepared payload, so "p1:s1" is recorded as
  // "c1:cs". No binding for the shelf s1 is seeded here.
  add_event({.id = "rel", .sequence = 3, .type = "publication_shelf", .entity_id = "p1:s1",
             .prepared_payload = "{\"cloudPublicationId\":\"c1\",\"shelfId\":\"cs\"}"});
  // An activity component keeps its own id. In the expected "p1:d:2025-01-01:0:0" the first 0
  // still belongs to that id and the second is the absent server sequence.
  add_event({.id = "act", .sequence = 4, .type = "activity_component", .entity_id = "p1:d:2025-01-01:0"});
  ASSERT_TRUE(apply({result("n", "CONFLICT"), result("p", "CONFLICT", "STALE", std::nullopt, 4),
                     result("rel", "CONFLICT"), result("act", "CONFLICT")}));
  EXPECT_EQ(conflicts(),
            "acc:ACTIVITY_COMPONENT:p1:d:2025-01-01:0:0|PUSH_CONFLICT|PENDING "
            "acc:ANNOTATION:cloud-n1:0|PUSH_CONFLICT|PENDING acc:PROGRESS:c1:4|PUSH_CONFLICT|PENDING "
            "acc:RELATION:c1:cs:0|PUSH_CONFLICT|PENDING");

  // An empty payload offers no ids to aim the conflict at, so the call fails as a whole instead of
  // recording a conflict under the local id.
  add_event({.id = "bad", .sequence = 5, .type = "publication_shelf", .entity_id = "p1:s2", .payload = "{}"});
  auto invalid = apply({result("bad", "CONFLICT")});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(error_code(invalid.error()), "SYNC_RELATION_INVALID");
}

TEST_F(sync_push_results, a_preference_conflict_applies_the_server_document_without_a_record) {
  appliers_.apply_remote_preference = [&](LibraryDatabase&, std::string_view, const RemoteChange& c) {
    applied_.push_back(c);
    return LibraryResult<void>{};
  };
  add_event({.id = "pref", .type = "preference", .entity_id = "reader"});
  // Version 3 and sequence 30 travel with the answer. The snapshot and the conflict document
  // differ on purpose, and the hook must receive the snapshot's "dark".
  auto r = result("pref", "CONFLICT", std::nullopt, 3, 30);
  r.snapshot = boost::json::parse("{\"theme\":\"dark\"}");
  r.conflict = boost::json::parse("{\"theme\":\"light\"}");
  ASSERT_TRUE(apply({r}));
  ASSERT_EQ(applied_.size(), 1u);
  // The outbox calls the entity 'reader', while the change handed to the hook bears this fixed id
  // and the upper-case kind, the same form a pulled preference has.
  EXPECT_EQ(applied_[0].entity_id, "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(applied_[0].entity_type, "PREFERENCE");
  EXPECT_EQ(applied_[0].entity_version, 3);
  EXPECT_EQ(applied_[0].snapshot, boost::json::parse("{\"theme\":\"dark\"}"));
  EXPECT_EQ(conflicts(), "");
}

// A server that refuses a preference change on an old version with the key alone, rather than as a conflict: the
// device takes it as the conflict it is (merging, and queueing the merge), not as a refusal that stays for good.
// Another entity's refusal under the same key stays a refusal.
TEST_F(sync_push_results, a_preference_version_refusal_is_merged_as_a_conflict) {
  appliers_.apply_remote_preference = [&](LibraryDatabase&, std::string_view, const RemoteChange& c) {
    applied_.push_back(c);
    return LibraryResult<void>{};
  };
  add_event({.id = "pref", .type = "preference", .entity_id = "reader"});
  add_event({.id = "shelf", .sequence = 2, .type = "shelf", .entity_id = "s1"});
  auto r = result("pref", "REJECTED", "READER_PREFERENCE_VERSION_CONFLICT", 4, 40);
  r.snapshot = boost::json::parse("{\"theme\":\"dark\"}");
  // The shelf gets the very same status and key, so a rule that looked at the key without the
  // entity type would show here as a second ACK.
  ASSERT_TRUE(apply({r, result("shelf", "REJECTED", "READER_PREFERENCE_VERSION_CONFLICT")}));
  ASSERT_EQ(applied_.size(), 1u);
  EXPECT_EQ(applied_[0].entity_version, 4);
  EXPECT_EQ(applied_[0].snapshot, boost::json::parse("{\"theme\":\"dark\"}"));
  // The server said REJECTED, yet the event ends acknowledged. The key is kept.
  EXPECT_EQ(event_state("pref"), "ACK|READER_PREFERENCE_VERSION_CONFLICT|1");
  EXPECT_EQ(event_state("shelf"), "REJECTED|READER_PREFERENCE_VERSION_CONFLICT|0");
  EXPECT_EQ(conflicts(), "");
}

TEST_F(sync_push_results, a_refused_note_image_is_owed_again) {
  add_publication("p1");
  add_note("n1", "p1", "{}");
  // There is no WHERE, so this relies on n1 being the sole note. The 64 characters match the
  // length of a SHA-256 digest in hex.
  exec("UPDATE reader_note SET image_relative_path = 'reader-notes/images/a.png', image_content_sha256 = '" +
       std::string(64, 'a') + "'");
  // Starts from an image that counts as uploaded: blob 42 and nothing pending.
  exec("INSERT INTO reader_annotation_attachment_binding (account_id, local_annotation_id, attachment_blob_id, "
       "content_sha256, pending_upload, updated_at) VALUES ('acc', 'n1', 42, '" + std::string(64, 'a') + "', 0, 't')");
  add_event({.id = "n", .type = "annotation", .entity_id = "n1", .base_version = 6,
             .prepared_payload = "{\"attachmentBlobId\":42}"});
  ASSERT_TRUE(apply({result("n", "REJECTED", "ANNOTATION_ATTACHMENT_INVALID")}));
  // The refusal turns the state "0|42|null" into "1|null|6": the upload is due again, the refused
  // blob id is dropped, and the base version of the refused event is held for the retry.
  EXPECT_EQ(text("SELECT pending_upload || '|' || COALESCE(attachment_blob_id, 'null') || '|' || "
                 "COALESCE(retry_base_version, 'null') FROM reader_annotation_attachment_binding"),
            "1|null|6");
}

// Seeds a sync that has already got somewhere, plus one publication event waiting for its answer.
// The tests differ only in the server's side of the file-name conflict, which decides between
// adopting the canonical copy and refusing the event.
class sync_push_results_file_names : public sync_push_results {
 protected:
  void SetUp() override {
    sync_push_results::SetUp();
    add_publication("p1");
    bind("acc", "old", "p1");
    // Gives each column that a restart would clear a value that differs from its cleared state, so
    // first_sync() can tell a kept sync from a restarted one. The conflict 'old-fn' is there to be
    // settled by the next answer.
    exec("INSERT INTO reader_sync_cursor (account_id, cursor, bootstrap_id, bootstrap_version, last_success_at) "
         "VALUES ('acc', 55, 'boot', 1, 't');"
         "INSERT INTO reader_sync_runtime (account_id, phase, summary_json, staged_cursor, last_error_key, "
         "updated_at) VALUES ('acc', 'CONFLICT', '{}', 3, 'K', 't');"
         "INSERT INTO reader_sync_staging (account_id, server_seq, entity_type, entity_id, operation, "
         "entity_version, snapshot_json) VALUES ('acc', 1, 'SHELF', 'x', 'UPSERT', 1, '{}');"
         "INSERT INTO reader_sync_conflict (conflict_id, account_id, entity_type, entity_id, conflict_kind, "
         "remote_json, status, created_at) VALUES ('old-fn', 'acc', 'PUBLICATION', 'p1', 'FILENAME_CONFLICT', '{}', "
         "'PENDING', 't')");
    add_event({.id = "pub", .type = "publication", .entity_id = "p1",
               .prepared_payload = "{\"contentHash\":\"asset-p1\"}"});
    appliers_.apply_remote_publication = [&](LibraryDatabase&, std::string_view, const RemoteChange& c) {
      applied_.push_back(c);
      return LibraryResult<void>{};
    };
    // Both hooks share one recorder, so an adoption leaves two entries in applied_. The assignment
    // copies the function, so it has to follow the one above.
    appliers_.record_entity_sync_metadata = appliers_.apply_remote_publication;
  }
  // The version 2 and the sequence 20 are fixed and come back in the expected changes and conflict
  // ids. Only the conflict document varies.
  MutationResult file_name_conflict(const std::string& side) {
    auto r = result("pub", "CONFLICT", "FILENAME_CONFLICT", 2, 20);
    r.conflict = boost::json::parse(side);
    return r;
  }
  // Three groups separated by spaces: the cursor row, the runtime row and the number of staged
  // changes. The bootstrap id is reduced to "differs from the seeded one", as a new id cannot be
  // known beforehand. Untouched, the seed reads "55|0|1|t CONFLICT|{}|3|K 1".
  std::string first_sync() {
    return text("SELECT cursor || '|' || (bootstrap_id <> 'boot') || '|' || bootstrap_version || '|' || "
                "COALESCE(last_success_at, 'null') FROM reader_sync_cursor") +
           " " + text("SELECT phase || '|' || COALESCE(summary_json, 'null') || '|' || "
                      "COALESCE(staged_cursor, 'null') || '|' || COALESCE(last_error_key, 'null') FROM "
                      "reader_sync_runtime") +
           " " + std::to_string(count("SELECT count(*) FROM reader_sync_staging"));
  }
};

TEST_F(sync_push_results_file_names, without_a_canonical_copy_the_event_is_refused_and_the_first_sync_restarts) {
  // The content hash agrees, but without a canonical id there is nothing to bind to, so equal
  // content alone does not lead to an adoption.
  ASSERT_TRUE(apply({file_name_conflict("{\"contentHash\":\"asset-p1\"}")}));
  EXPECT_EQ(event_state("pub"), "REJECTED|FILENAME_CONFLICT|0");
  EXPECT_EQ(conflicts(), "acc:PUBLICATION:p1:20|FILENAME_CONFLICT|PENDING old-fn|FILENAME_CONFLICT|RESOLVED")
      << "the newer server state settles the older pending conflict of the publication";
  // A restart sets the cursor and the bootstrap version to 0, changes the bootstrap id, clears the
  // last success, returns the phase to IDLE and empties the staging table.
  EXPECT_EQ(first_sync(), "0|1|0|null IDLE|null|null|null 0");
  EXPECT_TRUE(applied_.empty());
}

TEST_F(sync_push_results_file_names, a_canonical_copy_with_the_same_content_is_adopted_and_costs_that_book_alone) {
  // The transfer points at the cloud id about to be replaced. It must follow to 'canon', or it
  // would go on naming a publication this book is no longer bound to.
  exec("INSERT INTO reader_transfer_task (task_id, account_id, cloud_publication_id, direction, state, "
       "created_at, updated_at) VALUES ('t1', 'acc', 'old', 'UPLOAD', 'PENDING', 't', 't')");
  // A second bound book with progress of its own serves as the control: nothing of p2 may be
  // queued when p1 changes its cloud id.
  add_publication("p2");
  bind("acc", "other", "p2");
  exec("INSERT INTO reading_progress (publication_id, device_id, locator_json, progression, updated_at) "
       "VALUES ('p1', 'd', '{}', 0.5, 't'), ('p2', 'd', '{}', 0.25, 't')");
  ASSERT_TRUE(apply({file_name_conflict(
      "{\"canonicalCloudPublicationId\":\"canon\",\"contentHash\":\"asset-p1\",\"title\":\"T\"}")}));
  EXPECT_EQ(event_state("pub"), "ACK|null|1");
  EXPECT_EQ(conflicts(), "old-fn|FILENAME_CONFLICT|RESOLVED");
  EXPECT_EQ(first_sync(), "55|0|1|t CONFLICT|{}|3|K 1") << "the finished first sync is kept";
  EXPECT_EQ(text("SELECT group_concat(entity_type || ':' || entity_id, ' ') FROM reader_sync_outbox "
                 "WHERE status = 'PENDING'"),
            "reading_progress:p1")
      << "only the re-bound book's own data are queued again";
  EXPECT_EQ(text("SELECT cloud_publication_id FROM reader_publication_binding WHERE local_publication_id = 'p1'"),
            "canon");
  EXPECT_EQ(text("SELECT cloud_publication_id FROM reader_transfer_task"), "canon");
  ASSERT_EQ(applied_.size(), 2u) << "the canonical publication, then its metadata";
  EXPECT_EQ(applied_[0].entity_id, "canon");
  // The version and sequence of the adopted publication are the answer's own 2 and 20, since the
  // conflict document has neither.
  EXPECT_EQ(applied_[0].entity_version, 2);
  EXPECT_EQ(applied_[0].server_seq, 20);
}

TEST_F(sync_push_results_file_names, different_content_is_not_adopted_and_a_missing_publication_fails) {
  // A canonical id is offered, but "other" is not the "asset-p1" of the prepared payload, so the
  // book keeps its binding to 'old'.
  ASSERT_TRUE(apply({file_name_conflict("{\"canonicalCloudPublicationId\":\"canon\",\"contentHash\":\"other\"}")}));
  EXPECT_EQ(event_state("pub"), "REJECTED|FILENAME_CONFLICT|0");
  EXPECT_EQ(text("SELECT cloud_publication_id FROM reader_publication_binding"), "old");

  // Here the hashes do agree, so the event gets as far as an adoption and fails on the publication
  // that is not in the library.
  add_event({.id = "gone", .sequence = 2, .type = "publication", .entity_id = "p-gone",
             .prepared_payload = "{\"contentHash\":\"h\"}"});
  auto r = result("gone", "CONFLICT", "FILENAME_CONFLICT");
  r.conflict = boost::json::parse("{\"canonicalCloudPublicationId\":\"canon\",\"contentHash\":\"h\"}");
  auto missing = apply({r});
  ASSERT_FALSE(missing);
  EXPECT_EQ(error_code(missing.error()), "LOCAL_PUBLICATION_NOT_FOUND");
}

TEST_F(sync_push_results, an_accepted_publication_acknowledges_its_reading_history_reset) {
  add_publication("p1");
  add_publication("p2");
  bind("acc", "c1", "p1");
  // Raises the flag on both books but gives a catalogue row to p1's cloud copy alone. The sum of 0
  // at the end therefore means that p2 was cleared without a binding or a catalogue row.
  exec("UPDATE publication SET reset_reading_history = 1;"
       "INSERT INTO reader_cloud_publication_cache (account_id, cloud_publication_id, publication_type, format, "
       "title, resource_sync_policy, cloud_file_state, updated_at) VALUES ('acc', 'c1', 'ebook', 'EPUB', 'T', "
       "'BOOK_FILE', 'READY', 't')");
  add_event({.id = "a", .sequence = 1, .type = "publication", .entity_id = "p1"});
  add_event({.id = "b", .sequence = 2, .type = "publication", .entity_id = "p2"});
  auto first = result("a", "APPLIED");
  first.snapshot = boost::json::parse("{\"readingHistoryResetToken\":\" tok\"}");
  auto second = result("b", "DUPLICATE");
  // A token of blanks still lets the acceptance clear the flag, and so does a DUPLICATE. The other
  // answer's " tok" is stored with its leading space, not trimmed.
  second.snapshot = boost::json::parse("{\"readingHistoryResetToken\":\"   \"}");
  ASSERT_TRUE(apply({first, second}));
  EXPECT_EQ(count("SELECT sum(reset_reading_history) FROM publication"), 0);
  EXPECT_EQ(text("SELECT reading_history_reset_token FROM reader_cloud_publication_cache"), " tok");
}

}  // namespace
}  // namespace brelm
