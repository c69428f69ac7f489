// The deleted-publication history: which rows form a group, which row's position and binding win, what the merge
// moves from older deletions (statistics, pending events by id prefix), the discard, and the reset flag.
#include <gtest/gtest.h>

#include "db/deleted_history.hpp"
#include "db/migrate_database.hpp"
#include "db/publication_fixture.hpp"
#include "db_test_support.hpp"

namespace brelm {
namespace {

using test::exec;
using test::query_int;
using test::query_text;

// The defaults describe rows that belong together: same hash, key and format, and no account. A
// test therefore names just the fields in which a row differs, and two rows with different ids and
// nothing else set fall into one group.
struct HistoryRow {
  std::string id;
  std::optional<std::string> hash = std::string("h");
  std::optional<std::string> account;
  std::optional<std::string> progress_at;  // none: no position
  std::string deleted_at = "2026-01-01T00:00:00+00:00";
  std::string shelves = "[]";
  std::string key = "book.epub";
  std::string format = "EPUB";
};

// Each test gets its own migrated data root. db() opens a new connection to the same file on every
// call, so rows written by a helper are visible to the functions under test, which take the state
// and not a connection.
class db_deleted_history : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(migrate_database(root_.state)); }
  LibraryDatabase db() { return test::open_db(root_.state.database_path); }
  void add_history(const HistoryRow& h) {
    auto c = db();
    // Dependent columns are derived so that a row is consistent: a cloud id exists only with an
    // account, and the position columns that depend on progress_at are set or NULL together. The
    // locator carries the row's id, so row "P" stores {"at":"P"} and a test can tell whose
    // position was restored.
    ASSERT_TRUE(c.execute(
        "INSERT INTO reader_deleted_publication_history (publication_id, publication_type, format, title, author,"
        " content_hash, account_id, cloud_publication_id, progress_device_id, progress_locator_json,"
        " progress_progression, progress_revision, progress_updated_at, shelf_ids_json, deleted_at,"
        " source_file_name, source_file_name_key) VALUES (?1,'ebook',?2,'T','',?3,?4,?5,?6,?7,0.5,?8,?9,?10,?11,"
        "'Book.epub',?12)",
        h.id, h.format, h.hash, h.account, h.account ? std::optional<std::string>("cloud-" + h.id) : std::nullopt,
        h.progress_at ? std::optional<std::string>("dev") : std::nullopt,
        h.progress_at ? std::optional<std::string>("{\"at\":\"" + h.id + "\"}") : std::nullopt,
        h.progress_at ? std::optional<std::int64_t>(3) : std::nullopt, h.progress_at, h.shelves, h.deleted_at,
        h.key));
  }
  std::vector<std::string> group(const std::string& id) {
    auto c = db();
    auto g = list_deleted_history_group(c, id);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed lookup is
    // recorded here and an empty list returned, which no expected group equals.
    EXPECT_TRUE(g);
    return g ? *g : std::vector<std::string>{};
  }
  test::DataRoot root_;
};

// The first four rows share hash, key and format and have account "acc" or none. Each later row
// breaks the match with S in one respect, so a wrongly included id points at the condition that
// was lost.
TEST_F(db_deleted_history, the_group_holds_the_same_book_of_the_same_or_no_account) {
  add_history({.id = "S", .account = "acc", .deleted_at = "2026-01-05T00:00:00+00:00"});
  add_history({.id = "old", .deleted_at = "2026-01-02T00:00:00+00:00"});
  add_history({.id = "older", .account = "acc", .deleted_at = "2026-01-01T00:00:00+00:00"});
  add_history({.id = "newer", .account = "acc", .deleted_at = "2026-01-04T00:00:00+00:00"});
  add_history({.id = "other-account", .account = "acc2"});
  add_history({.id = "other-hash", .hash = std::string("h2"), .account = "acc"});
  add_history({.id = "no-hash", .hash = std::nullopt, .account = "acc"});
  add_history({.id = "other-format", .format = "PDF"});
  add_history({.id = "other-key", .key = "else.epub"});
  // The order matters: S comes first, then the rest by deletion time, latest first (4, 2 and 1
  // January).
  EXPECT_EQ(group("S"), (std::vector<std::string>{"S", "newer", "old", "older"}));
  // An id without a history row is no error; it comes back as a group of one.
  EXPECT_EQ(group("unknown"), (std::vector<std::string>{"unknown"}));
  // A row without hash forms a group with itself only.
  EXPECT_EQ(group("no-hash"), (std::vector<std::string>{"no-hash"}));
}

// S, O and P form one group, deleted on 1 March, 1 January and 15 January. Their positions date
// from 1 January for S and 1 February for both O and P, so the row being restored does not hold
// the latest position.
TEST_F(db_deleted_history, the_merge_restores_the_latest_position_and_moves_older_data) {
  auto c = db();
  test::add_publication(c, {.id = "S", .title = "New", .source_file_name = "Book.epub",
                            .source_file_name_key = "book.epub"});
  for (const char* s : {"s1", "s2"}) test::add_shelf(c, s);
  // S's shelf list names this shelf, yet the expected memberships below leave it out.
  test::add_shelf(c, "gone", true);
  add_history({.id = "S", .progress_at = "2026-01-01T00:00:00+00:00", .deleted_at = "2026-03-01T00:00:00+00:00",
               .shelves = "[\"s1\",\"gone\"]"});
  add_history({.id = "O", .account = std::nullopt, .progress_at = "2026-02-01T00:00:00+00:00",
               .deleted_at = "2026-01-01T00:00:00+00:00", .shelves = "[\"s1\",\"s2\"]"});
  // The shelf list of this row cannot be parsed. The merge must still succeed and take the shelves
  // from the other rows.
  add_history({.id = "P", .progress_at = "2026-02-01T00:00:00+00:00", .deleted_at = "2026-01-15T00:00:00+00:00",
               .shelves = "not json"});
  // The events differ in one point each: e1 has the bare id, e2 the id as a prefix before ":", e3
  // is a publication event, e4 is already acknowledged, and e5 belongs to "Ox", which begins with
  // "O" but is another id.
  exec(c, "INSERT INTO reading_statistic (publication_id, publication_type, format, title, total_seconds,"
          " session_count, first_read_at, last_read_at) VALUES"
          " ('O','comic','CBZ','Old',100,2,'2025-01-01','2025-06-01'), ('S','ebook','EPUB','x',10,1,'2025-03-01',"
          "'2026-01-01');"
          "INSERT INTO reader_sync_outbox (event_id, owner_kind, account_id, device_id, device_sequence,"
          " entity_type, entity_id, operation, payload_json, status, created_at) VALUES"
          " ('e1','ACCOUNT','acc','dev',1,'reading_progress','O','upsert',NULL,'PENDING','t'),"
          " ('e2','ACCOUNT','acc','dev',2,'activity_component','O:dev:2026-01-01:0','upsert','{}','PENDING','t'),"
          " ('e3','ACCOUNT','acc','dev',3,'publication','O','upsert',NULL,'PENDING','t'),"
          " ('e4','ACCOUNT','acc','dev',4,'activity_component','O:dev:2026-01-02:0','upsert','{}','ACK','t'),"
          " ('e5','ACCOUNT','acc','dev',5,'activity_component','Ox:dev:2026-01-01:0','upsert','{}','PENDING','t')");

  auto binding = merge_deleted_history(root_.state, "S");
  ASSERT_TRUE(binding) << binding.error().detail();
  // O and P tie on the position; the later deletion (P) wins.
  EXPECT_EQ(query_text(c, "SELECT locator_json||'|'||revision FROM reading_progress"), "{\"at\":\"P\"}|3");
  // The union of the lists from S and O, with the shared s1 entered once. The inner ORDER BY keeps
  // the joined text stable.
  EXPECT_EQ(query_text(c, "SELECT group_concat(shelf_id) FROM (SELECT shelf_id FROM publication_shelf ORDER BY 1)"),
            "s1,s2");
  // Seconds and sessions add up (100 + 10 and 2 + 1) and the earliest first reading is kept. The
  // title comes from the publication, not from either statistic row, which held "Old" and "x"; the
  // type stays that of S.
  EXPECT_EQ(query_text(c, "SELECT group_concat(publication_id||':'||total_seconds||':'||session_count||':'||"
                          "first_read_at||':'||title||':'||publication_type) FROM reading_statistic"),
            "S:110:3:2025-01-01:New:ebook");
  // Pending reading events move to S, and the payload of e2 gains the new publicationId while the
  // NULL payload of e1 stays NULL. The pending publication event of O is rejected instead of
  // moved; e4 and e5 are untouched.
  EXPECT_EQ(query_text(c, "SELECT group_concat(event_id||'='||entity_id||'/'||status||'/'||"
                          "COALESCE(json_extract(payload_json,'$.publicationId'),'-'),' ') FROM"
                          " (SELECT * FROM reader_sync_outbox ORDER BY event_id)"),
            "e1=S/PENDING/- e2=S:dev:2026-01-01:0/PENDING/S e3=O/REJECTED/- e4=O:dev:2026-01-02:0/ACK/- "
            "e5=Ox:dev:2026-01-01:0/PENDING/-");
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM reader_deleted_publication_history"), 0);

  // A second merge finds no history row and fails.
  EXPECT_FALSE(merge_deleted_history(root_.state, "S"));
}

TEST_F(db_deleted_history, an_existing_position_as_new_or_newer_stays_and_a_partial_one_restores_nothing) {
  auto c = db();
  test::add_publication(c, {.id = "S"});
  test::add_progress(c, "S", 0.9, "2026-02-01T00:00:00+00:00");
  // This is the same instant as the existing position, written in another form. On a tie the
  // existing row wins: its progression is 0.9, while add_history would have brought 0.5.
  add_history({.id = "S", .progress_at = "2026-02-01 00:00:00"});
  ASSERT_TRUE(merge_deleted_history(root_.state, "S"));
  EXPECT_EQ(query_text(c, "SELECT progression FROM reading_progress"), "0.9");

  test::add_publication(c, {.id = "T", .source_file_name_key = "t.epub"});
  add_history({.id = "T", .progress_at = "2026-03-01T00:00:00+00:00", .key = "t.epub"});
  // Locator and time remain, but without a revision the position is incomplete. The merge still
  // succeeds and writes no reading_progress row for T.
  exec(c, "UPDATE reader_deleted_publication_history SET progress_revision=NULL");
  ASSERT_TRUE(merge_deleted_history(root_.state, "T"));
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM reading_progress WHERE publication_id='T'"), 0);
}

TEST_F(db_deleted_history, a_merge_on_the_imports_transaction_fails_together_with_the_import) {
  add_history({.id = "S", .account = "acc", .progress_at = "2026-01-01T00:00:00+00:00"});
  auto c = db();
  // The dump covers the contents of every table, so the comparison after the rollback also catches
  // a leftover in a table this test does not name.
  const auto before = test::content_dump(c);
  int applied = 0;
  // Stands in for the caller's staged changes. It receives the account and cloud id found by the
  // merge, and its error has to come out of merge_deleted_history_in.
  ApplyDeferredStagedChanges failing = [&](WriteTransaction&, std::string_view account, std::string_view cloud) {
    EXPECT_EQ(account, "acc");
    EXPECT_EQ(cloud, "cloud-S");
    ++applied;
    return LibraryResult<void>(LibraryError::database("staged change refused"));
  };
  {
    // add_publication runs on the same connection and so inside this transaction. The block must
    // end before the dump and the retry: its end rolls back and frees the write lock that the
    // second merge needs.
    auto tx = c.begin_immediate();
    ASSERT_TRUE(tx);
    test::add_publication(c, {.id = "S", .source_file_name_key = "book.epub"});  // what the import writes
    EXPECT_FALSE(merge_deleted_history_in(*tx, "S", failing));
  }  // rolled back: neither the publication nor the restored position remain, the history does
  // One call shows that the failure came from the callback and not from an earlier step of the
  // merge.
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(test::content_dump(c), before);
  // The retry finds everything as it was.
  test::add_publication(c, {.id = "S", .source_file_name_key = "book.epub"});
  auto binding = merge_deleted_history(root_.state, "S");
  ASSERT_TRUE(binding);
  EXPECT_EQ(*binding, (DeletedHistoryCloudBinding{"acc", "cloud-S"}));
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM reading_progress"), 1);
}

// O has no account but matches S otherwise, so it belongs to the group and its data goes too. "OX"
// merely begins with the same letter and must survive in both tables.
TEST_F(db_deleted_history, a_discard_removes_every_trace_of_the_group_and_returns_the_binding) {
  auto c = db();
  add_history({.id = "S", .account = "acc"});
  add_history({.id = "O"});
  // e1 is found through the "S:" prefix although it is acknowledged: unlike the merge, the discard
  // does not spare events by status.
  exec(c, "INSERT INTO reading_statistic (publication_id, publication_type, format, title, first_read_at,"
          " last_read_at) VALUES ('O','ebook','EPUB','T','t','t'), ('OX','ebook','EPUB','T','t','t');"
          "INSERT INTO reader_sync_outbox (event_id, owner_kind, account_id, device_id, device_sequence,"
          " entity_type, entity_id, operation, status, created_at) VALUES"
          " ('e1','ACCOUNT','acc','dev',1,'publication_shelf','S:shelf','upsert','ACK','t'),"
          " ('e2','ACCOUNT','acc','dev',2,'publication','O','upsert','PENDING','t'),"
          " ('e3','ACCOUNT','acc','dev',3,'publication','OX','upsert','PENDING','t')");
  auto binding = discard_deleted_history(root_.state, "S");
  ASSERT_TRUE(binding);
  // The binding is returned because the history row that held it is gone after the call.
  EXPECT_EQ(*binding, (DeletedHistoryCloudBinding{"acc", "cloud-S"}));
  EXPECT_EQ(query_text(c, "SELECT group_concat(event_id) FROM reader_sync_outbox"), "e3");
  EXPECT_EQ(query_text(c, "SELECT group_concat(publication_id) FROM reading_statistic"), "OX");
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM reader_deleted_publication_history"), 0);
  auto missing = discard_deleted_history(root_.state, "S");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().detail(), "待恢复的历史资料不存在");
}

TEST_F(db_deleted_history, the_reset_flag_is_set_without_an_account_and_records_nothing) {
  auto c = db();
  test::add_publication(c, {.id = "p"});
  ASSERT_TRUE(set_reset_reading_history(root_.state, "p", true));
  EXPECT_EQ(query_int(c, "SELECT reset_reading_history FROM publication"), 1);
  // An id without a publication is accepted and changes nothing, so the caller gets no error for
  // it.
  ASSERT_TRUE(set_reset_reading_history(root_.state, "missing", true));
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM reader_sync_outbox"), 0);
}

}  // namespace
}  // namespace brelm
