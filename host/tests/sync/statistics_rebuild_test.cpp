// Reading statistics rebuilt from activity components, and the merge of an older deleted copy's history.
#include <gtest/gtest.h>

#include "push_test_support.hpp"
#include "sync/first_sync_appliers.hpp"
#include "sync/statistics_rebuild.hpp"

namespace brelm {
namespace {

// Fixture for two functions over one database: the tests insert activity components and epoch rows
// by hand, run a rebuild or a merge, then compare the resulting rows as flat strings.
class sync_statistics_rebuild : public test::PushTest {
 protected:
  // The two timestamps are spliced in as raw SQL, so a caller passes either NULL or a value
  // carrying its own single quotes, as in "'2025-01-01T08:00:00+00:00'".
  void component(const std::string& publication, const std::string& device, const std::string& date, int epoch,
                 int seconds, int sessions, const std::string& first = "NULL", const std::string& last = "NULL") {
    exec("INSERT INTO reader_activity_local_component (publication_id, device_id, activity_date, history_epoch, "
         "total_seconds, session_count, first_read_at, last_read_at, updated_at) VALUES ('" + publication + "', '" +
         device + "', '" + date + "', " + std::to_string(epoch) + ", " + std::to_string(seconds) + ", " +
         std::to_string(sessions) + ", " + first + ", " + last + ", 'u')");
  }
  // "new" is bound to cloud book c1 of account "acc" and has the content of "old", an earlier copy whose
  // publication event the server acknowledged.
  void returning_book_with_an_older_copy() {
    add_account("acc", true);
    add_publication("new");
    exec("UPDATE publication SET source_file_name_key = 'dune.epub' WHERE id = 'new';"
         "INSERT INTO reader_cloud_publication_cache (account_id, cloud_publication_id, publication_type, format, "
         "title, content_hash, resource_sync_policy, cloud_file_state, updated_at, source_file_name_key) VALUES "
         "('acc', 'c1', 'ebook', 'EPUB', 'T', 'asset-new', 'BOOK_FILE', 'READY', 't', 'dune.epub')");
    bind("acc", "c1", "new");
    // The older copy has no publication row of its own. What ties it to "new" is this acknowledged
    // event, whose contentHash equals the hash cached for c1.
    add_event({.id = "old-ack", .type = "publication", .entity_id = "old",
               .payload = "{\"contentHash\":\"asset-new\"}", .status = "ACK"});
  }
  void epoch(const std::string& publication, int value) {
    exec("INSERT INTO reader_statistic_epoch (publication_id, history_epoch, updated_at) VALUES ('" + publication +
         "', " + std::to_string(value) + ", 't')");
  }
  // Hands back the result instead of asserting on it, so a test can also expect a refusal.
  LibraryResult<void> rebuild(const std::string& publication, const std::string& cloud = "c1") {
    auto c = db();
    return rebuild_reading_statistic(c, "acc", publication, cloud);
  }
  // In SQL, || gives NULL as soon as one operand is NULL. The cover is the one column allowed to
  // be missing here, hence its COALESCE; a NULL elsewhere would spoil the whole string.
  std::string statistic(const std::string& publication) {
    return text("SELECT publication_type || '|' || format || '|' || title || '|' || author || '|' || total_seconds "
                "|| '|' || session_count || '|' || first_read_at || '|' || last_read_at || '|' || "
                "COALESCE(cover_relative_path, 'null') FROM reading_statistic WHERE publication_id = '" +
                publication + "'");
  }
  // The inner query sorts by date before the rows are joined, and COALESCE turns the NULL that
  // group_concat gives for no rows into an empty string.
  std::string days(const std::string& publication) {
    return text("SELECT COALESCE(group_concat(activity_date || '=' || total_seconds || '/' || session_count, ' '), "
                "'') FROM (SELECT * FROM reading_activity_day WHERE publication_id = '" + publication +
                "' ORDER BY activity_date)");
  }
};

// Epoch 1 is current, so the total is 300 + 200 + 50 = 550 seconds and 2 + 1 + 1 = 4 sessions. The
// undated component counts towards the total but yields no day, which leaves 500/3 for 2025-01-01.
TEST_F(sync_statistics_rebuild, totals_and_days_come_from_the_current_epoch) {
  add_publication("p1");
  exec("UPDATE publication SET user_title = '', author = NULL WHERE id = 'p1';"
       "INSERT INTO reading_statistic (publication_id, publication_type, format, title, author, total_seconds, "
       "session_count, first_read_at, last_read_at, cover_relative_path) VALUES ('p1', 'ebook', 'EPUB', 'x', 'y', "
       "9, 9, 'a', 'b', 'covers/p1.png')");
  epoch("p1", 1);
  component("p1", "A", "2025-01-01", 1, 300, 2, "'2025-01-01T08:00:00+00:00'");
  component("p1", "B", "2025-01-01", 1, 200, 1);
  component("p1", "A", "LEGACY_UNDATED", 1, 50, 1);
  // Belongs to epoch 0. Were it counted, its 999 seconds and its 2020 and 2030 timestamps would
  // show in the statistic.
  component("p1", "A", "2024-12-31", 0, 999, 9, "'2020-01-01T00:00:00+00:00'", "'2030-01-01T00:00:00+00:00'");
  ASSERT_TRUE(rebuild("p1"));
  // An empty user title gives way to the book's title and a NULL author becomes empty text. With
  // no last reading time recorded, the first one stands in for it. The cover path survives from
  // the row that was there before, while its other values are replaced.
  EXPECT_EQ(statistic("p1"), "ebook|EPUB|Title||550|4|2025-01-01T08:00:00+00:00|2025-01-01T08:00:00+00:00|"
                             "covers/p1.png");
  EXPECT_EQ(days("p1"), "2025-01-01=500/3");
}

// Neither id has a publication row. The first takes its description from the cached cloud book c1;
// the second names a cloud id that is not cached and ends with ebook, EPUB and empty texts.
TEST_F(sync_statistics_rebuild, descriptive_fields_fall_back_to_the_catalogue_then_defaults) {
  epoch("gone", 0);
  exec("INSERT INTO reader_cloud_publication_cache (account_id, cloud_publication_id, publication_type, format, "
       "title, author, resource_sync_policy, cloud_file_state, updated_at) VALUES ('acc', 'c1', 'comic', 'DIR', "
       "'Cloud', 'Artist', 'COMIC_PACKAGES', 'READY', 't')");
  ASSERT_TRUE(rebuild("gone"));
  // Without components the reading times are still filled in, with values the test does not fix,
  // so the comparison stops after the first two digits of the year.
  EXPECT_EQ(statistic("gone").substr(0, 29), "comic|DIR|Cloud|Artist|0|0|20");
  epoch("nothing", 0);
  ASSERT_TRUE(rebuild("nothing", "none"));
  EXPECT_EQ(statistic("nothing").substr(0, 17), "ebook|EPUB|||0|0|");
  auto no_epoch = rebuild("no-epoch");
  ASSERT_FALSE(no_epoch) << "callers create the epoch row first";
}

// Both copies hold a component for the same device, day and epoch, so the merge has to combine two
// rows under one key. "new" also has to move from epoch 0 to the older copy's epoch 2.
TEST_F(sync_statistics_rebuild, a_returning_book_takes_over_the_older_copys_history) {
  returning_book_with_an_older_copy();
  // Has the same acknowledged content hash as "old", so the event below, under acc2, is what keeps
  // it out of the merge.
  add_event({.id = "shared-ack", .sequence = 2, .type = "publication", .entity_id = "shared",
             .payload = "{\"contentHash\":\"asset-new\"}", .status = "ACK"});
  add_event({.id = "shared-other", .sequence = 3, .type = "annotation", .entity_id = "shared", .status = "ACK",
             .account = "acc2"});
  epoch("new", 0);
  epoch("old", 2);
  component("new", "A", "2025-01-01", 2, 300, 3, "'2025-01-01T10:00:00+00:00'", "'2025-01-01T11:00:00+00:00'");
  component("old", "A", "2025-01-01", 2, 200, 5, "'2025-01-01T09:00:00+00:00'");
  component("old", "A", "2024-01-01", 0, 100, 1);
  component("shared", "A", "2025-01-01", 2, 7000, 7);
  add_note("note-old", "new", "{}");
  exec("PRAGMA foreign_keys = OFF; UPDATE reader_note SET publication_id = 'old'");

  std::set<std::string> announced;
  auto c = db();
  auto tx = c.begin_immediate();
  ASSERT_TRUE(tx);
  // Stands in for the step that passes merged activity on, recording which account and
  // publications it is told about. Its success result lets the merge finish.
  auto merged = merge_publication_statistics(c, "new", [&](LibraryDatabase&, std::string_view account,
                                                           const std::set<std::string>& ids) {
    EXPECT_EQ(account, "acc");
    announced = ids;
    return LibraryResult<void>{};
  });
  ASSERT_TRUE(merged) << merged.error().detail();
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(announced, std::set<std::string>{"new"});
  EXPECT_EQ(text("SELECT history_epoch FROM reader_statistic_epoch WHERE publication_id = 'new'"), "2");
  // Seconds are max(300, 200) and sessions max(3, 5), each chosen separately; the first reading is
  // the earlier 09:00 from "old" and the last is 11:00 from "new". The 100 seconds of epoch 0 stay
  // out of the total.
  EXPECT_EQ(statistic("new"), "ebook|EPUB|Title|Author|300|5|2025-01-01T09:00:00+00:00|2025-01-01T11:00:00+00:00|null")
      << "the larger values, not their sum";
  EXPECT_EQ(count("SELECT count(*) FROM reader_activity_local_component WHERE publication_id = 'old'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM reader_statistic_epoch WHERE publication_id = 'old'"), 0);
  EXPECT_EQ(text("SELECT publication_id FROM reader_note"), "new");
  EXPECT_EQ(count("SELECT count(*) FROM reader_activity_local_component WHERE publication_id = 'shared'"), 1)
      << "a copy acknowledged under another account stays where it is";
}

// Uses the real apply_merged_activity as the callback, so the merge has to end in a pending outbox
// event, even though the reading was done on a different device.
TEST_F(sync_statistics_rebuild, reading_time_merged_from_another_device_goes_up_with_the_returning_book) {
  returning_book_with_an_older_copy();
  epoch("new", 0);
  epoch("old", 0);
  component("old", "other-device", "2025-01-01", 0, 200, 2);
  auto c = db();
  auto tx = c.begin_immediate();
  ASSERT_TRUE(tx);
  auto merged = merge_publication_statistics(c, "new", apply_merged_activity);
  ASSERT_TRUE(merged) << merged.error().detail();
  ASSERT_TRUE(tx->commit());
  // The entity id joins local publication, device, date and epoch, whereas the payload names the
  // book by its cloud id c1. The 200 seconds are those recorded under "old".
  EXPECT_EQ(text("SELECT json_extract(payload_json, '$.cloudPublicationId') || '|' || "
                 "json_extract(payload_json, '$.deviceId') || '|' || json_extract(payload_json, '$.totalSeconds') "
                 "FROM reader_sync_outbox WHERE entity_type = 'activity_component' AND status = 'PENDING' AND "
                 "entity_id = 'new:other-device:2025-01-01:0'"),
            "c1|other-device|200");
}

// The book is bound, but no acknowledged event shares its content. The merge must succeed without
// creating an epoch or statistic row as a side effect.
TEST_F(sync_statistics_rebuild, without_an_older_copy_nothing_changes) {
  add_account("acc", true);
  add_publication("new");
  bind("acc", "c1", "new");
  auto c = db();
  bool called = false;
  // Accepts any arguments, since the one thing that matters is whether it gets called.
  ASSERT_TRUE(merge_publication_statistics(c, "new", [&](auto&&...) {
    called = true;
    return LibraryResult<void>{};
  }));
  EXPECT_FALSE(called);
  EXPECT_EQ(count("SELECT count(*) FROM reader_statistic_epoch"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM reading_statistic"), 0);
}

}  // namespace
}  // namespace brelm
