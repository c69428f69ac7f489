// Per-owner account views on a migrated database: switches that do nothing, the round trip library -> account A ->
// account B -> A -> library with notes, their image files and attachment bindings intact, a logout without a local
// view, progress of a removed publication, a snapshot from before columns were added, and refused snapshots.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "db/account_views.hpp"
#include "db/migrate_database.hpp"
#include "db_test_support.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

using test::exec;
using test::query_int;
using test::query_text;

const std::vector<std::string> WORKING_TABLES = {
    "reading_progress",       "reader_note",           "reading_statistic",
    "reading_activity_day",   "reader_activity_local_component", "reader_statistic_epoch",
    "reader_deleted_publication_history"};

class db_account_views : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(migrate_database(root_.state));
    db_.emplace(test::open_db(root_.state.database_path));
  }
  LibraryDatabase& db() { return *db_; }

  void add_publication(const std::string& id) {
    exec(db(), "INSERT INTO asset VALUES ('a-" + id + "', 'hash-" + id + "', 'library/" + id +
                   "/source.epub', 10, 'application/epub+zip', 'ready', 't')");
    exec(db(), "INSERT INTO publication (id, publication_type, format, title, source_asset_id, created_at, "
               "updated_at) VALUES ('" + id + "', 'ebook', 'EPUB', 'Title " + id + "', 'a-" + id + "', 't', 't')");
  }
  // A note with a page image file under the note images folder.
  void add_note(const std::string& id, const std::string& publication) {
    const std::string image = "reader-notes/images/" + id + ".png";
    test::write_file(root_.state.data_root / image, "png bytes of " + id);
    exec(db(), "INSERT INTO reader_note (id, publication_id, publication_type, format, publication_title, "
               "annotation_kind, target_kind, locator_json, note_text, color, created_at, updated_at, "
               "image_relative_path, tags_json) VALUES ('" + id + "', '" + publication +
                   "', 'ebook', 'EPUB', 'T', 'note', 'page', '{\"pageIndex\":1}', 'text of " + id +
                   "', 'yellow', 't', 't', '" + image + "', '[\"tag\"]')");
  }
  void add_binding(const std::string& account, const std::string& note, int blob) {
    exec(db(), "INSERT INTO reader_annotation_attachment_binding (account_id, local_annotation_id, "
               "attachment_blob_id, content_sha256, updated_at) VALUES ('" + account + "', '" + note + "', " +
                   std::to_string(blob) + ", '" + std::string(64, 'a') + "', 't')");
  }
  void add_reading(const std::string& publication, double progression) {
    exec(db(), "INSERT INTO reading_progress VALUES ('" + publication + "', 'dev', '{\"cfi\":\"/4\"}', " +
                   std::to_string(progression) + ", 2, 't')");
    exec(db(), "INSERT INTO reading_statistic (publication_id, publication_type, format, title, total_seconds, "
               "session_count, first_read_at, last_read_at) VALUES ('" + publication +
                   "', 'ebook', 'EPUB', 'T', 600, 3, 't', 't')");
    exec(db(), "INSERT INTO reading_activity_day VALUES ('" + publication + "', '2026-12-01', 600, 3)");
    exec(db(), "INSERT INTO reader_activity_local_component VALUES ('" + publication +
                   "', 'dev', '2026-12-01', 0, 600, 3, NULL, 't', 't')");
    exec(db(), "INSERT INTO reader_statistic_epoch VALUES ('" + publication + "', 2, 't')");
  }

  // The sync store's login and logout transactions as far as the views go: switch, then mark the account active.
  LibraryResult<void> switch_to(const std::optional<std::string>& account) {
    return with_write_transaction(db(), [&](WriteTransaction& tx) -> LibraryResult<void> {
      if (auto done = build_account_view(tx, account); !done) return done.error();
      if (auto done = tx->execute("UPDATE reader_account_cache SET is_active = 0 WHERE is_active = 1"); !done) {
        return done.error();
      }
      if (!account) return {};
      auto done = tx->execute("INSERT INTO reader_account_cache (account_id, is_active, refreshed_at) "
                              "VALUES (?1, 1, 't') ON CONFLICT(account_id) DO UPDATE SET is_active = 1",
                              *account);
      if (!done) return done.error();
      return {};
    });
  }

  // Every row of the tables, each row as quoted values, rows sorted.
  std::string dump(const std::vector<std::string>& tables) {
    auto text = [](const Row& row) { return row.text(0); };
    std::string out;
    for (const auto& table : tables) {
      auto columns = db().query_rows("SELECT name FROM pragma_table_info(?1) ORDER BY cid", text, table);
      std::string select;
      for (const auto& column : columns.value()) {
        select += (select.empty() ? "" : " || '|' || ") + std::string("quote(\"") + column + "\")";
      }
      auto rows = db().query_rows("SELECT " + select + " FROM \"" + table + "\"", text).value();
      std::sort(rows.begin(), rows.end());
      out += "[" + table + "]\n";
      for (const auto& row : rows) out += row + "\n";
    }
    return out;
  }
  std::string working() { return dump(WORKING_TABLES); }
  std::string bindings() { return dump({"reader_annotation_attachment_binding"}); }
  std::int64_t count(const std::string& sql) { return query_int(db(), sql); }

  test::DataRoot root_;
  std::optional<LibraryDatabase> db_;
};

TEST_F(db_account_views, switching_to_the_current_owner_writes_nothing) {
  add_publication("p1");
  add_reading("p1", 0.5);
  ASSERT_TRUE(switch_to(std::nullopt));  // local reading to local reading
  EXPECT_EQ(count("SELECT count(*) FROM reader_account_view"), 0);
  ASSERT_TRUE(switch_to("acc-a"));
  exec(db(), "DELETE FROM reader_account_view");
  const std::string before = working();
  ASSERT_TRUE(switch_to("acc-a"));  // logging in again with the active account
  EXPECT_EQ(count("SELECT count(*) FROM reader_account_view"), 0);
  EXPECT_EQ(working(), before);
}

TEST_F(db_account_views, a_round_trip_through_two_accounts_keeps_notes_images_and_bindings) {
  add_publication("p1");
  add_publication("p2");
  add_reading("p1", 0.25);
  add_note("n1", "p1");
  add_note("n2", "p2");
  exec(db(), "INSERT INTO reader_deleted_publication_history (publication_id, publication_type, format, title, "
             "progress_progression, deleted_at) VALUES ('gone', 'ebook', 'EPUB', 'Gone', 0.75, 't')");
  const std::string library = working();

  // First login: the account starts from the library's rows.
  ASSERT_TRUE(switch_to("acc-a"));
  EXPECT_EQ(working(), library);
  EXPECT_EQ(query_text(db(), "SELECT group_concat(owner_key) FROM reader_account_view"), "LOCAL");
  // Account A uploads the images of n1 and of a note of its own.
  add_binding("acc-a", "n1", 11);
  add_note("n3", "p2");
  add_binding("acc-a", "n3", 13);
  add_reading("p2", 0.5);
  const std::string account_a = working();

  // Account B has no view: it starts from the library's rows; the binding of a note it has too stays.
  ASSERT_TRUE(switch_to("acc-b"));
  EXPECT_EQ(working(), library);
  EXPECT_EQ(bindings(), "[reader_annotation_attachment_binding]\n'acc-a'|'n1'|11|'" + std::string(64, 'a') +
                            "'|0|NULL|'t'\n");
  add_note("n4", "p1");
  add_binding("acc-b", "n4", 14);
  add_binding("acc-b", "n1", 21);
  const std::string account_b = working();

  // Back to A: its rows and its bindings; B's binding of the shared note n1 stays, n4's goes with n4.
  ASSERT_TRUE(switch_to("acc-a"));
  EXPECT_EQ(working(), account_a);
  EXPECT_EQ(count("SELECT count(*) FROM reader_annotation_attachment_binding WHERE account_id = 'acc-a'"), 2);
  EXPECT_EQ(dump({"reader_annotation_attachment_binding"}),
            "[reader_annotation_attachment_binding]\n"
            "'acc-a'|'n1'|11|'" + std::string(64, 'a') + "'|0|NULL|'t'\n"
            "'acc-a'|'n3'|13|'" + std::string(64, 'a') + "'|0|NULL|'t'\n"
            "'acc-b'|'n1'|21|'" + std::string(64, 'a') + "'|0|NULL|'t'\n");
  // The image files named by the notes were never touched.
  for (const char* note : {"n1", "n2", "n3", "n4"}) {
    EXPECT_EQ(test::read_file(root_.state.data_root / "reader-notes/images" / (std::string(note) + ".png")),
              std::string("png bytes of ") + note);
  }

  // Logout: the library's own rows again; then B once more, with its own note and binding back.
  ASSERT_TRUE(switch_to(std::nullopt));
  EXPECT_EQ(working(), library);
  ASSERT_TRUE(switch_to("acc-b"));
  EXPECT_EQ(working(), account_b);
  EXPECT_EQ(count("SELECT count(*) FROM reader_annotation_attachment_binding WHERE account_id = 'acc-b'"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM reader_account_view"), 3);
}

TEST_F(db_account_views, a_logout_without_a_local_view_empties_the_working_tables) {
  add_publication("p1");
  ASSERT_TRUE(switch_to("acc-a"));
  exec(db(), "DELETE FROM reader_account_view");
  add_reading("p1", 0.5);
  add_note("n1", "p1");
  const std::string account_a = working();
  ASSERT_TRUE(switch_to(std::nullopt));
  for (const auto& table : WORKING_TABLES) EXPECT_EQ(count("SELECT count(*) FROM " + table), 0) << table;
  ASSERT_TRUE(switch_to("acc-a"));
  EXPECT_EQ(working(), account_a);
}

TEST_F(db_account_views, progress_of_a_removed_publication_is_not_restored) {
  add_publication("p1");
  add_publication("p2");
  add_reading("p1", 0.5);
  add_reading("p2", 0.5);
  add_note("n2", "p2");
  ASSERT_TRUE(switch_to("acc-a"));
  exec(db(), "DELETE FROM publication WHERE id = 'p2'");  // cascades to p2's progress
  ASSERT_TRUE(switch_to(std::nullopt));
  EXPECT_EQ(query_text(db(), "SELECT group_concat(publication_id) FROM reading_progress"), "p1");
  // The other tables come back whether their publication exists or not.
  EXPECT_EQ(count("SELECT count(*) FROM reading_statistic"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM reader_note WHERE publication_id = 'p2'"), 1);
}

TEST_F(db_account_views, a_snapshot_from_before_added_columns_restores_their_defaults) {
  // Columns that later versions added are missing from the rows; members that name no live column, and members
  // for tables outside the view, are never used.
  const std::string snapshot = R"({"publication":[{"id":"x"}],"reader_note":[{"annotation_kind":"note",)"
                               R"("color":"blue","created_at":"t","format":"EPUB","id":"old","locator_json":"{}",)"
                               R"("note_text":"kept","publication_id":"p1","publication_title":"T",)"
                               R"("publication_type":"ebook","target_kind":"text","updated_at":"t",)"
                               R"("x\") VALUES(1);DROP TABLE publication;--":1}],)"
                               R"("reading_statistic":[{"first_read_at":"t","format":"EPUB","last_read_at":"t",)"
                               R"("publication_id":"p1","publication_type":"ebook","title":"T","total_seconds":5}],)"
                               R"("reader_deleted_publication_history":[{"publication_id":"h","publication_type":)"
                               R"("ebook","format":"EPUB","title":"H","deleted_at":"t","progress_progression":null,)"
                               R"("fingerprint_version":1.5,"content_hash":true}]})";
  exec(db(), "INSERT INTO reader_account_view VALUES ('ACCOUNT:acc-a', '" + snapshot + "', 't')");
  add_publication("p1");
  ASSERT_TRUE(switch_to("acc-a"));
  EXPECT_EQ(dump({"reader_note", "reading_statistic", "reader_deleted_publication_history"}),
            "[reader_note]\n"
            "'old'|'p1'|'ebook'|'EPUB'|'T'|''|'note'|'text'|'{}'|''|'kept'|'blue'|'t'|'t'|'[]'|NULL|1|0|NULL\n"
            "[reading_statistic]\n"
            "'p1'|'ebook'|'EPUB'|'T'|''|5|0|'t'|'t'|NULL\n"
            "[reader_deleted_publication_history]\n"
            "'h'|'ebook'|'EPUB'|'H'|''|NULL|NULL|1.5|NULL|NULL|NULL|NULL|NULL|NULL|NULL|'[]'|'t'|NULL|NULL\n");
  EXPECT_EQ(count("SELECT count(*) FROM publication"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM reading_progress"), 0);  // a table missing from the snapshot stays empty
}

TEST_F(db_account_views, the_snapshot_is_compact_sorted_and_keeps_values_by_type) {
  add_publication("p1");
  exec(db(), "INSERT INTO reading_activity_day VALUES ('p1', '2026-12-01', 7, 1)");
  exec(db(), "INSERT INTO reader_deleted_publication_history (publication_id, publication_type, format, title, "
             "progress_progression, progress_locator_json, deleted_at) VALUES "
             "('h', 'ebook', 'EPUB', 'T', 1e999, CAST(X'41FF42' AS TEXT), 't')");
  ASSERT_TRUE(switch_to("acc-a"));
  const std::string saved = query_text(db(), "SELECT snapshot_json FROM reader_account_view WHERE owner_key = 'LOCAL'");
  EXPECT_EQ(saved.substr(0, saved.find("\"reader_deleted_publication_history\"")),
            R"({"reader_activity_local_component":[],"reader_annotation_attachment_binding":[],)");
  EXPECT_NE(saved.find(R"("reading_activity_day":[{"activity_date":"2026-12-01","publication_id":"p1",)"
                       R"("session_count":1,"total_seconds":7}])"),
            std::string::npos);
  // An infinite REAL is saved as null (and restored as NULL); text that is not UTF-8 is repaired.
  EXPECT_NE(saved.find("\"progress_locator_json\":\"A\xEF\xBF\xBD" "B\""), std::string::npos) << saved;
  EXPECT_NE(saved.find(R"("progress_progression":null)"), std::string::npos);
  ASSERT_TRUE(switch_to(std::nullopt));
  EXPECT_EQ(count("SELECT count(*) FROM reader_deleted_publication_history WHERE progress_progression IS NULL"), 1);
}

TEST_F(db_account_views, a_refused_snapshot_rolls_the_whole_switch_back) {
  add_publication("p1");
  add_reading("p1", 0.5);
  const std::string before = working();
  exec(db(), "INSERT INTO reader_account_view VALUES ('ACCOUNT:acc-a', '{\"reader_note\":[', 't')");
  auto refused = switch_to("acc-a");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail(), "ACCOUNT_VIEW_INVALID");
  EXPECT_EQ(working(), before);
  EXPECT_EQ(count("SELECT count(*) FROM reader_account_cache"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM reader_account_view"), 1);

  exec(db(), "DELETE FROM reader_account_view");
  exec(db(), "INSERT INTO reader_statistic_epoch VALUES ('blob', 1, X'00')");
  refused = switch_to("acc-b");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail(), "ACCOUNT_VIEW_INVALID");
  EXPECT_EQ(count("SELECT count(*) FROM reader_account_view"), 0);

  // A restored row that breaks a constraint fails the switch as a database error, leaving everything as it was.
  exec(db(), "DELETE FROM reader_statistic_epoch WHERE publication_id = 'blob'");
  exec(db(), "INSERT INTO reader_account_view VALUES ('ACCOUNT:acc-c', "
             "'{\"reader_statistic_epoch\":[{\"publication_id\":\"e\",\"history_epoch\":-1,\"updated_at\":\"t\"}]}',"
             " 't')");
  const std::string still = working();
  refused = switch_to("acc-c");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), LibraryError::Kind::Database);
  EXPECT_EQ(working(), still);
}

}  // namespace
}  // namespace brelm
