// Staging the first-sync snapshot: the staged rows, the comparison with the library and its summary, the runtime
// row waiting for the user, and a broken snapshot that changes nothing.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "sync/first_sync_staging.hpp"
#include "sync/sync_runtime.hpp"
#include "sync_fixture.hpp"

namespace brelm {
namespace {

// Compares a small cloud snapshot with a library of three books and checks what staging writes.
// The fixture seeds the books and snapshot() supplies changes that match them in different ways;
// the tests stage these, then check the returned summary, the staging rows and the runtime row. A
// successful staging replaces the account's earlier rows, so tests that stage twice depend on the
// order of their calls.
RemoteChange staged_change(std::int64_t seq, const std::string& kind, const std::string& id,
                           const std::string& snapshot, const std::string& operation = "UPSERT",
                           std::int64_t version = 1) {
  // Malformed JSON makes parse throw, so a snapshot that is not JSON can only be tested by
  // altering the stored row afterwards.
  return RemoteChange{seq, kind, id, operation, version, boost::json::parse(snapshot)};
}

class FirstSyncStaging : public test::SyncStoreTest {
 protected:
  FirstSyncStaging() {
    add_account("acct", true);
    // p1 and the cloud's c1 are one file (same name, same content); p2 shares c2's name with other content.
    add_publication("p1");
    add_publication("p2");
    add_publication("p3");
    // p1 gets the key "p1.epub" and its asset the hash "hash-asset-p1", the literals that
    // snapshot() uses for c1. p3 gets values that no cloud record shares.
    exec("UPDATE publication SET source_file_name = id || '.epub', source_file_name_key = id || '.epub';"
         "UPDATE asset SET content_hash = 'hash-' || id;");
  }

  // c3 carries no file name key and is deleted, so it matches no local book but still takes part
  // in the counts. The shelf s1 shows that other kinds are staged without counting as
  // publications.
  std::vector<RemoteChange> snapshot() const {
    return {staged_change(1, "PUBLICATION", "c1",
                          R"({"sourceFileNameKey":"p1.epub","contentHash":"hash-asset-p1","title":"One",)"
                          R"("resourceSyncPolicy":"BOOK_FILE","cloudFileState":"READY"})"),
            staged_change(2, "PUBLICATION", "c2",
                          R"({"sourceFileNameKey":"p2.epub","contentHash":"other","userTitle":" ","title":"Two",)"
                          R"("resourceSyncPolicy":"COMIC_PACKAGES","cloudFileState":"ready"})"),
            staged_change(3, "PUBLICATION", "c3", R"({"resourceSyncPolicy":"COMIC_PACKAGES","cloudFileState":"READY"})",
                          "DELETE", 4),
            staged_change(4, "SHELF", "s1", R"({"name":"Shelf"})")};
  }
};

TEST_F(FirstSyncStaging, stages_the_snapshot_and_waits_for_the_user_with_its_summary) {
  // An earlier attempt's leftovers: a staged row that must disappear, and a runtime row with three
  // retries and an error that must be cleared.
  exec("INSERT INTO reader_sync_staging VALUES ('acct', 9, 'PROGRESS', 'parked', 'UPSERT', 1, '{}');"
       "INSERT INTO reader_sync_runtime (account_id, phase, retry_count, next_retry_at, last_error_key, updated_at) "
       "VALUES ('acct', 'RETRYING', 3, '2030-01-01T00:00:00+00:00', 'NETWORK_ERROR', 't')");
  auto summary = stage_bootstrap_snapshot(state(), "acct", snapshot(), 77);
  ASSERT_TRUE(summary) << summary.error().detail();
  // The three books split into p1, matched with c1, p2, in question with c2, and p3, which is
  // local only. On the cloud side c3 is the one left over, and the shelf is not counted.
  EXPECT_EQ(summary->local_publication_count, 3u);
  EXPECT_EQ(summary->cloud_publication_count, 3u);
  EXPECT_EQ(summary->strong_match_count, 1u) << "p2 shares c2's file name, not its content: it is the question";
  EXPECT_EQ(summary->local_only_count, 1u);
  EXPECT_EQ(summary->cloud_only_count, 1u);
  EXPECT_EQ(summary->ready_ebook_count, 2u);  // c1, and c3 though deleted; "ready" in lower case does not count
  // c2 and c3 count by their policy alone; neither the deletion of c3 nor the lower-case state of
  // c2 matters here.
  EXPECT_EQ(summary->comic_shadow_count, 2u);
  EXPECT_EQ(summary->weak_match_count, 0u);
  ASSERT_EQ(summary->filename_conflicts.size(), 1u);
  const auto& pair = summary->filename_conflicts[0];
  EXPECT_EQ(pair.local_publication_id, "p2");
  EXPECT_EQ(pair.cloud_publication_id, "c2");
  EXPECT_EQ(pair.source_file_name, "p2.epub");
  EXPECT_EQ(pair.cloud_title, "Two");  // a blank user title gives way to the title
  // The state is passed on as the snapshot spells it, although the lower-case form does not count
  // as ready above.
  EXPECT_EQ(pair.cloud_file_state, "ready");

  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_staging WHERE account_id = 'acct'"), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_staging WHERE entity_id = 'parked'"), 0);
  // The retry count and the error are reset, but the earlier next_retry_at stays in the row.
  EXPECT_EQ(text("SELECT phase || '|' || retry_count || '|' || COALESCE(last_error_key, '-') || '|' || staged_cursor "
                 "|| '|' || next_retry_at FROM reader_sync_runtime"),
            "AWAITING_CONFIRMATION|0|-|77|2030-01-01T00:00:00+00:00");
  // Neither count can be negative, so a sum of 0 means both tables are empty: staging s1 creates
  // no shelf yet.
  EXPECT_EQ(count("SELECT COUNT(*) FROM publication_shelf") + count("SELECT COUNT(*) FROM shelf"), 0);

  // Loading the status again shows that the summary was stored and not just returned.
  auto status = load_sync_status(state());
  ASSERT_TRUE(status) << status.error().detail();
  EXPECT_EQ(status->phase, "AWAITING_CONFIRMATION");
  ASSERT_TRUE(status->bootstrap_summary);
  EXPECT_EQ(status->bootstrap_summary->filename_conflicts.size(), 1u);
  EXPECT_EQ(status->bootstrap_summary->strong_match_count, 1u);
}

TEST_F(FirstSyncStaging, a_bound_pair_needs_no_decision_and_an_empty_snapshot_leaves_every_book_local) {
  // The binding settles the pair that would otherwise be asked about, since p2 and c2 still differ
  // in content.
  bind("acct", "c2", "p2");
  auto bound = stage_bootstrap_snapshot(state(), "acct", snapshot(), 5);
  ASSERT_TRUE(bound) << bound.error().detail();
  EXPECT_TRUE(bound->filename_conflicts.empty());

  auto empty = stage_bootstrap_snapshot(state(), "acct", {}, 6);
  ASSERT_TRUE(empty) << empty.error().detail();
  EXPECT_EQ(empty->cloud_publication_count, 0u);
  // p2 counts as local only in spite of its binding, because c2 is not in this snapshot.
  EXPECT_EQ(empty->local_only_count, 3u);
  EXPECT_TRUE(empty->filename_conflicts.empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_staging"), 0);
}

TEST_F(FirstSyncStaging, a_broken_snapshot_changes_nothing) {
  // A good staging first, with 4 rows and cursor 5, gives each broken attempt something it could
  // damage.
  ASSERT_TRUE(stage_bootstrap_snapshot(state(), "acct", snapshot(), 5));
  // In order: one shelf id given twice under different sequence numbers, a lower-case operation,
  // version 0 and a negative sequence.
  for (const auto& broken : std::vector<std::vector<RemoteChange>>{
           {staged_change(1, "SHELF", "s", "{}"), staged_change(2, "SHELF", "s", "{}")},
           {staged_change(1, "SHELF", "s", "{}", "upsert")},
           {staged_change(1, "SHELF", "s", "{}", "UPSERT", 0)},
           {staged_change(-1, "SHELF", "s", "{}")}}) {
    EXPECT_FALSE(stage_bootstrap_snapshot(state(), "acct", broken, 9));
    EXPECT_EQ(count("SELECT COUNT(*) FROM reader_sync_staging"), 4);
    // Still 5, not the 9 that came with the broken snapshot.
    EXPECT_EQ(count("SELECT staged_cursor FROM reader_sync_runtime"), 5);
  }
}

TEST_F(FirstSyncStaging, staged_publications_read_their_fields_from_the_snapshot) {
  // The first two changes carry a tombstone that contradicts their operation, so the checks below
  // show which of the two wins.
  ASSERT_TRUE(stage_bootstrap_snapshot(
      state(), "acct",
      {staged_change(1, "PUBLICATION", "del",
                     R"({"tombstone":false,"publicationType":"COMIC","fingerprintVersion":2.0})", "DELETE"),
       staged_change(2, "PUBLICATION", "up",
                     R"({"tombstone":true,"publicationType":"Émile","fingerprintVersion":-3,)"
                     R"("resourceSyncPolicy":5,"userAuthor":"U","author":"A"})"),
       staged_change(3, "PUBLICATION", "arr", "[1,2]")},
      1));
  // Staging accepted the array; the stored text is spoiled afterwards to see how reading copes
  // with it.
  exec("UPDATE reader_sync_staging SET snapshot_json = 'not json' WHERE entity_id = 'arr'");
  auto c = db();
  auto staged = list_staged_publications(c, "acct");
  ASSERT_TRUE(staged) << staged.error().detail();
  std::map<std::string, CloudPublicationRecord> by_id;
  for (auto& r : *staged) by_id[r.id] = r;
  // Checked first because operator[] below would quietly add an empty record for a missing id.
  ASSERT_EQ(by_id.size(), 3u);
  // The operation decides: DELETE gives true over the snapshot's false, and UPSERT gives false for
  // "up".
  EXPECT_EQ(by_id["del"].snapshot.at("tombstone"), true);
  EXPECT_EQ(by_id["del"].publication_type, "comic");
  // 2.0 is a floating-point number in JSON and is not taken as a version, while the integer -3 is
  // kept even though it is negative.
  EXPECT_EQ(by_id["del"].fingerprint_version, std::nullopt);
  EXPECT_EQ(by_id["up"].snapshot.at("tombstone"), false);
  // The accented capital stays as it is, whereas "COMIC" above became lower case.
  EXPECT_EQ(by_id["up"].publication_type, "Émile");
  EXPECT_EQ(by_id["up"].fingerprint_version, -3);
  // A policy that is a number instead of a string reads as empty.
  EXPECT_EQ(by_id["up"].resource_sync_policy, "");
  EXPECT_EQ(by_id["up"].author, "U");
  // Unreadable text fails neither the row nor the list: the record gets an object holding only the
  // tombstone from its operation.
  EXPECT_EQ(by_id["arr"].snapshot, boost::json::parse(R"({"tombstone":false})"));
}

}  // namespace
}  // namespace brelm
