// Source credential revisions: a commit that replaces a secret, a failing credential store rolling the commit
// back, overlapping commits of one source, start-up recovery, and the clean-up pass with its retry delay.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "online/credential_revisions.hpp"
#include "source_library.hpp"

namespace brelm {
namespace {

using test::FlakyCredentialStore;
using test::SourceLibrary;

// Records the pending reference the way a save does, then commits.
LibraryResult<void> save_secret(SourceLibrary& lib, FlakyCredentialStore& store, const std::string& id,
                                const std::string& ref, const boost::json::object& secret) {
  // The result has two layers: an error if the call failed, and false if the source takes no new
  // revision. This step must come before the commit, which promotes a reference only while the row
  // still holds it as pending. EXPECT is used because ASSERT needs a function returning void.
  auto begun = begin_credential_revision(lib.db_path(), id, ref);
  EXPECT_TRUE(begun && *begun);
  return commit_source_credential(lib.db_path(), store, id, ref, secret);
}

TEST(online_revisions, references_are_new_each_time_and_valid) {
  const std::string id = "0b6f3c1e-9d2a-4c55-8f0e-1a2b3c4d5e6f";
  const std::string a = new_source_credential_ref(id);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(a.rfind("source:" + id + ":rev:", 0), 0u);
  // A second call with the same id must differ, since the old and the new secret of one source are
  // in the store side by side during a commit.
  EXPECT_NE(a, new_source_credential_ref(id));
  EXPECT_TRUE(is_valid_credential_ref(a));
  EXPECT_TRUE(is_valid_credential_ref(new_task_credential_ref(id)));
}

TEST(online_revisions, a_new_secret_replaces_the_old_one_which_is_then_deleted) {
  SourceLibrary lib;
  FlakyCredentialStore store;
  const std::string id = lib.add_source("WEBDAV");
  const std::string first = new_source_credential_ref(id);
  // The first save has no earlier secret to replace; it must leave the source active and ready to
  // sign in.
  ASSERT_TRUE(save_secret(lib, store, id, first, {{"username", "u"}, {"password", "one"}}));
  auto row = lib.row(id);
  EXPECT_EQ(row.current_credential_ref, first);
  EXPECT_EQ(row.state, "ACTIVE");
  EXPECT_EQ(row.auth_state, "READY");

  const std::string second = new_source_credential_ref(id);
  ASSERT_TRUE(save_secret(lib, store, id, second, {{"username", "u"}, {"password", "two"}}));
  row = lib.row(id);
  EXPECT_EQ(row.current_credential_ref, second);
  // Promotion moves the reference from pending to current, so nothing is left for start-up
  // recovery to settle.
  EXPECT_FALSE(row.pending_credential_ref);
  EXPECT_FALSE(store.has(first));  // the commit's own clean-up pass removed it
  EXPECT_EQ(lib.count("SELECT count(*) FROM online_import_credential_cleanup"), 0);
  auto loaded = load_source_with_credential(lib.db_path(), store, id);
  // The outer check is for the call, the inner one for a secret having been found; both must hold
  // before the value is read.
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->at("password").as_string(), "two");

  // Nothing secret ever reaches the database.
  EXPECT_EQ(lib.count("SELECT count(*) FROM online_import_source WHERE config_json LIKE '%two%'"), 0);
}

TEST(online_revisions, a_failing_store_rolls_the_commit_back) {
  SourceLibrary lib;
  FlakyCredentialStore store;
  const std::string id = lib.add_source("S3");
  const std::string first = new_source_credential_ref(id);
  ASSERT_TRUE(save_secret(lib, store, id, first, {{"accessKeyId", "a"}, {"secretAccessKey", "s"}}));

  // Set only after one good save, so the rollback has a working secret to return to.
  store.fail_writes = true;
  const std::string second = new_source_credential_ref(id);
  // The pending reference goes into the database and is still recorded; it is the later write to
  // the store that fails.
  auto failed = save_secret(lib, store, id, second, {{"accessKeyId", "b"}, {"secretAccessKey", "t"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().detail(), "ONLINE_SOURCE_CREDENTIAL_SAVE_FAILED");
  auto row = lib.row(id);
  // After the rollback the source looks as it did before the attempt: active, with the first
  // reference current, nothing pending and the first secret still stored.
  EXPECT_EQ(row.state, "ACTIVE");
  EXPECT_EQ(row.current_credential_ref, first);
  EXPECT_FALSE(row.pending_credential_ref);
  EXPECT_TRUE(store.has(first));
  EXPECT_EQ(lib.count("SELECT count(*) FROM online_import_credential_cleanup"), 0);

  // A promotion that fails (the row is gone) deletes the secret it had just written.
  store.fail_writes = false;
  const std::string third = new_source_credential_ref(id);
  ASSERT_TRUE(begin_credential_revision(lib.db_path(), id, third));
  // Removing the row between the two steps lets the store write succeed while the promotion finds
  // nothing to update.
  lib.execute("DELETE FROM online_import_source");
  EXPECT_EQ(commit_source_credential(lib.db_path(), store, id, third, boost::json::object{{"k", "v"}})
                .error()
                .detail(),
            "ONLINE_SOURCE_NOT_FOUND");
  EXPECT_FALSE(store.has(third));
}

// Two commits of one source whose pending references overlap (two OneDrive opens that both got a rotated token):
// each promotes only its own reference, so the row never points at a secret that is not there.
TEST(online_revisions, overlapping_commits_never_promote_each_others_reference) {
  SourceLibrary lib;
  FlakyCredentialStore store;
  const std::string id = lib.add_source("ONEDRIVE");
  const std::string a = new_source_credential_ref(id);
  const std::string b = new_source_credential_ref(id);
  ASSERT_TRUE(begin_credential_revision(lib.db_path(), id, a));
  ASSERT_TRUE(begin_credential_revision(lib.db_path(), id, b));  // b's record replaced a's before a committed

  // The row now holds b as pending, so a's secret is written but its promotion is refused.
  auto first = commit_source_credential(lib.db_path(), store, id, a, boost::json::object{{"refreshToken", "A"}});
  ASSERT_FALSE(first);
  EXPECT_FALSE(store.has(a));                        // a's secret went with its refused promotion
  EXPECT_EQ(lib.row(id).pending_credential_ref, b);  // and b's pending reference was left alone
  // The refusal of a must not spoil b, which commits as if it had been alone.
  ASSERT_TRUE(commit_source_credential(lib.db_path(), store, id, b, boost::json::object{{"refreshToken", "B"}}));
  auto row = lib.row(id);
  EXPECT_EQ(row.current_credential_ref, b);
  EXPECT_TRUE(store.has(b));
  EXPECT_EQ(row.state, "ACTIVE");

  // A source being deleted takes no new revision.
  lib.execute("UPDATE online_import_source SET state = 'DELETING'");
  // A refusal is a successful call that holds false, not an error, so callers have to look at both
  // layers. The state must stay as it was, or the deletion would be undone.
  auto begun = begin_credential_revision(lib.db_path(), id, new_source_credential_ref(id));
  ASSERT_TRUE(begun);
  EXPECT_FALSE(*begun);
  EXPECT_EQ(lib.row(id).state, "DELETING");
}

// Each source stands for one kind of interruption: "written" has a pending reference and its
// secret, "lost" a pending reference without a secret but with an earlier one in use, and "bare"
// the preparing state with no reference at all.
TEST(online_revisions, start_up_recovery_finishes_or_drops_interrupted_commits) {
  SourceLibrary lib;
  FlakyCredentialStore store;
  const std::string written = lib.add_source("WEBDAV");
  const std::string lost = lib.add_source("OPDS");
  const std::string bare = lib.add_source("S3");
  const std::string earlier = new_source_credential_ref(lost);
  ASSERT_TRUE(save_secret(lib, store, lost, earlier, {{"username", "u"}, {"password", "p"}}));

  const std::string written_ref = new_source_credential_ref(written);
  ASSERT_TRUE(begin_credential_revision(lib.db_path(), written, written_ref));
  // Writing straight to the store, without the commit, leaves what a process leaves when it stops
  // after the write and before the promotion.
  ASSERT_TRUE(write_stored_credential(store, written_ref, boost::json::object{{"username", "w"}}));
  ASSERT_TRUE(begin_credential_revision(lib.db_path(), lost, new_source_credential_ref(lost)));  // never written
  // Only "bare" is an S3 source, so the condition picks that row alone.
  lib.execute("UPDATE online_import_source SET state = 'PREPARING' WHERE source_kind = 'S3'");

  ASSERT_TRUE(recover_preparing_sources(lib.db_path(), store));
  // The secret was found in the store, so recovery completes the promotion.
  EXPECT_EQ(lib.row(written).current_credential_ref, written_ref);
  EXPECT_EQ(lib.row(written).auth_state, "READY");
  // No secret was found for the pending reference, so it is dropped and the earlier one stays in
  // use.
  EXPECT_EQ(lib.row(lost).current_credential_ref, earlier);
  EXPECT_FALSE(lib.row(lost).pending_credential_ref);
  for (const auto& id : {written, lost, bare}) EXPECT_EQ(lib.row(id).state, "ACTIVE") << id;

  store.fail_reads = true;  // a store that cannot answer stops the start-up step
  // Recovery has already settled all three rows, so a fresh pending reference is needed to give it
  // a secret to look up.
  ASSERT_TRUE(begin_credential_revision(lib.db_path(), bare, new_source_credential_ref(bare)));
  EXPECT_EQ(recover_preparing_sources(lib.db_path(), store).error().detail(),
            "ONLINE_SOURCE_CREDENTIAL_STORE_UNAVAILABLE");
}

TEST(online_revisions, cleanup_takes_the_oldest_hundred_and_postpones_failures) {
  SourceLibrary lib;
  FlakyCredentialStore store;
  const std::string source = "0b6f3c1e-9d2a-4c55-8f0e-1a2b3c4d5e6f";
  std::string rows;
  std::vector<std::string> refs;
  // The creation times are one second apart, which gives the rows a strict age order: refs[99]
  // gets 00:01:39 and refs[100] gets 00:01:40.
  for (int i = 0; i < 150; ++i) {
    refs.push_back(new_source_credential_ref(source));
    // Each secret really exists in the store, so its removal can be observed there and not just in
    // the table.
    ASSERT_TRUE(write_stored_credential(store, refs.back(), boost::json::object{{"n", i}}));
    char created[32];
    std::snprintf(created, sizeof created, "2026-01-01T00:%02d:%02d+00:00", i / 60, i % 60);
    rows += "INSERT INTO online_import_credential_cleanup (credential_ref, state, attempt_count, created_at,"
            " updated_at) VALUES ('" + refs.back() + "', 'PENDING', 0, '" + created + "', '" + created + "');";
  }
  lib.execute(rows);

  run_credential_cleanup(lib.db_path(), store);
  // One pass handles at most 100 rows. Of the 150, refs[0] to refs[99] go and refs[100] to
  // refs[149] stay.
  EXPECT_EQ(lib.count("SELECT count(*) FROM online_import_credential_cleanup"), 50);
  EXPECT_FALSE(store.has(refs[99]));
  EXPECT_TRUE(store.has(refs[100]));

  store.fail_removes = true;
  run_credential_cleanup(lib.db_path(), store);
  // All 50 remaining rows were tried once, and a failed removal keeps its row, with the error key
  // and a retry time later than the update.
  EXPECT_EQ(lib.count("SELECT count(*) FROM online_import_credential_cleanup WHERE attempt_count = 1 AND"
                      " last_error_key = 'ONLINE_SOURCE_CREDENTIAL_CLEANUP_FAILED' AND next_retry_at > updated_at"),
            50);
  // The counter is compared across the next pass because the rows alone would not show whether the
  // store had been asked again.
  const int calls = store.calls;
  run_credential_cleanup(lib.db_path(), store);  // within the 300 s nothing is tried again
  EXPECT_EQ(store.calls, calls);
  EXPECT_TRUE(store.has(refs[149]));
}

TEST(online_revisions, loading_and_deleting_tolerate_missing_secrets) {
  SourceLibrary lib;
  FlakyCredentialStore store;
  const std::string id = lib.add_source("WEBDAV");
  // A source without a secret loads successfully with an empty value; an unknown id is an error.
  auto none = load_source_with_credential(lib.db_path(), store, id);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(store.calls, 0);  // no current reference: the store is not asked
  EXPECT_EQ(load_source_with_credential(lib.db_path(), store, "missing").error().detail(), "ONLINE_SOURCE_NOT_FOUND");

  const std::string ref = new_source_credential_ref(id);
  ASSERT_TRUE(save_secret(lib, store, id, ref, {{"username", "u"}}));
  // Takes the secret away behind the database's back, so the row still points at a reference that
  // the store no longer has.
  ASSERT_TRUE(store.remove(online_import_credential_service(), ref) == CredentialStore::Removal::removed);
  auto missing = load_source_with_credential(lib.db_path(), store, id);
  ASSERT_TRUE(missing);
  // A dangling reference reads like no secret at all, not as a failure.
  EXPECT_FALSE(*missing);
  // Deletion succeeds although the secret is already gone, so a source in this condition can still
  // be removed.
  EXPECT_TRUE(delete_source_credentials(lib.db_path(), store, lib.row(id)));
}

}  // namespace
}  // namespace brelm
