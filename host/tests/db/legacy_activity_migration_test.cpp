// The legacy activity migration: the worked example of dated and undated components, exact and uneven sums, zero
// totals, the marker that makes later runs do nothing, a failure in the middle, and the call from start-up.
#include <gtest/gtest.h>

#include "db/legacy_activity_migration.hpp"
#include "db/migrate_database.hpp"
#include "db/schema_migration.hpp"
#include "platform/clock.hpp"
#include "reading_data_fixture.hpp"

namespace brelm {
namespace {

using test::query_int;
using test::query_text;

// Runs the legacy activity migration over hand-made history. A test seeds lifetime totals and day
// rows, calls migrate_legacy_activity_components, then compares the local components, the epoch
// rows and the marker. The migration turns each day into a dated component and puts what the
// lifetime total has beyond the days into one LEGACY_UNDATED component. A successful run sets the
// marker and later runs stop at it, so history has to be seeded before the first successful call
// in a test.
class db_legacy_activity : public ::testing::Test, protected test::ReadingDataFixture {
 protected:
  // Start-up has already run the migration on the fresh file; these tests put history in and run it again.
  void SetUp() override {
    auto connection = db();
    test::exec(connection, "DELETE FROM reader_migration_marker WHERE marker_key = 'legacy-activity-components-v1'");
  }
  // The two fixed times matter to the expectations: they come back as the first and last read
  // times of the undated component, while dated ones have none.
  void lifetime(const std::string& id, int seconds, int sessions) {
    auto connection = db();
    ASSERT_TRUE(connection.execute(
        "INSERT INTO reading_statistic (publication_id, publication_type, format, title, total_seconds, "
        "session_count, first_read_at, last_read_at) VALUES (?1, 'ebook', 'EPUB', 'T', ?2, ?3, "
        "'2024-01-01T08:00:00+00:00', '2024-03-01T09:00:00+00:00')",
        id, seconds, sessions));
  }
  // The INSERT names no columns, so the values must stay in the table's column order.
  void day(const std::string& id, const std::string& date, int seconds, int sessions) {
    auto connection = db();
    ASSERT_TRUE(connection.execute("INSERT INTO reading_activity_day VALUES (?1, ?2, ?3, ?4)", id, date, seconds,
                                   sessions));
  }
  // "<date>=<seconds>/<sessions>/<first>/<last>" per component of the publication, dates in text order.
  std::string components(const std::string& id) {
    auto connection = db();
    // Without coalesce, the missing times of a dated component would make its whole text NULL.
    // Digits sort before letters, so LEGACY_UNDATED comes after the dates.
    auto rows = connection.query_rows(
        "SELECT activity_date || '=' || total_seconds || '/' || session_count || '/' || "
        "coalesce(first_read_at, '-') || '/' || coalesce(last_read_at, '-') || '/' || device_id || '/' || "
        "history_epoch FROM reader_activity_local_component WHERE publication_id = ?1 ORDER BY activity_date",
        [](const Row& r) { return r.text(0); }, id);
    std::string out;
    for (const auto& row : rows.value()) out += (out.empty() ? "" : " ") + row;
    return out;
  }
  std::string marker_time() {
    auto connection = db();
    // The inner SELECT yields NULL when the marker is missing, so the query still returns one row,
    // with "-".
    return query_text(connection, "SELECT coalesce((SELECT completed_at FROM reader_migration_marker WHERE "
                                  "marker_key = 'legacy-activity-components-v1'), '-')");
  }
};

TEST_F(db_legacy_activity, a_fresh_database_gets_only_the_marker) {
  ASSERT_TRUE(migrate_legacy_activity_components(state()));
  // Also proves that the marker exists, since "-" is not a timestamp.
  EXPECT_TRUE(parse_rfc3339(marker_time()));
  auto connection = db();
  EXPECT_EQ(query_int(connection, "SELECT COUNT(*) FROM reader_activity_local_component"), 0);
  EXPECT_EQ(query_int(connection, "SELECT COUNT(*) FROM reader_statistic_epoch"), 0);
}

TEST_F(db_legacy_activity, history_becomes_dated_components_and_one_undated_remainder) {
  const std::string device = client_id();
  const std::string tail = "/" + device + "/0";
  // The remainder is 600 - 200 - 100 = 300 seconds and 3 - 1 - 1 = 1 session.
  lifetime("example", 600, 3);  // days of 200 s/1 and 100 s/1
  day("example", "2024-01-01", 200, 1);
  day("example", "2024-02-01", 100, 1);
  // 300 - 100 - 200 seconds and 2 - 1 - 1 sessions both come to 0, so no undated component is
  // written.
  lifetime("exact", 300, 2);
  day("exact", "2024-01-01", 100, 1);
  day("exact", "2024-01-02", 200, 1);
  // 100 - 150 seconds would be negative and is held at 0, but 3 - 1 = 2 sessions remain, which is
  // enough for an undated component of 0/2.
  lifetime("uneven", 100, 3);  // more seconds in the days, fewer sessions
  day("uneven", "2024-01-01", 150, 1);
  // Zero totals give no component, yet the publication still gets its epoch row.
  lifetime("zero", 0, 0);
  lifetime("epoch", 10, 1);
  {
    auto connection = db();
    // An epoch row that is already there must survive. The text "kept" is no timestamp, so any
    // rewrite of updated_at would show.
    test::exec(connection, "INSERT INTO reader_statistic_epoch VALUES ('epoch', 2, 'kept')");
  }
  ASSERT_TRUE(migrate_legacy_activity_components(state()));

  EXPECT_EQ(components("example"), "2024-01-01=200/1/-/-" + tail + " 2024-02-01=100/1/-/-" + tail +
                                       " LEGACY_UNDATED=300/1/2024-01-01T08:00:00+00:00/2024-03-01T09:00:00+00:00" +
                                       tail);
  EXPECT_EQ(components("exact"), "2024-01-01=100/1/-/-" + tail + " 2024-01-02=200/1/-/-" + tail);
  EXPECT_EQ(components("uneven"), "2024-01-01=150/1/-/-" + tail +
                                      " LEGACY_UNDATED=0/2/2024-01-01T08:00:00+00:00/2024-03-01T09:00:00+00:00" + tail);
  EXPECT_EQ(components("zero"), "");
  auto connection = db();
  // The inner ORDER BY fixes the order in which group_concat meets the rows.
  EXPECT_EQ(query_text(connection, "SELECT group_concat(publication_id || '=' || history_epoch, ' ') FROM (SELECT * "
                                   "FROM reader_statistic_epoch ORDER BY publication_id)"),
            "epoch=2 exact=0 example=0 uneven=0 zero=0");
  EXPECT_EQ(query_text(connection, "SELECT updated_at FROM reader_statistic_epoch WHERE publication_id = 'epoch'"),
            "kept");
  EXPECT_TRUE(parse_rfc3339(marker_time()));
}

TEST_F(db_legacy_activity, once_marked_it_changes_nothing) {
  // This run has no history to convert and only sets the marker. The rows added next are ones that
  // an unmarked run would turn into components, so an unchanged dump shows that the marker stopped
  // it.
  ASSERT_TRUE(migrate_legacy_activity_components(state()));
  lifetime("late", 60, 1);
  day("late", "2024-01-01", 60, 1);
  auto connection = db();
  const auto before = test::content_dump(connection);
  ASSERT_TRUE(migrate_legacy_activity_components(state()));
  EXPECT_EQ(test::content_dump(connection), before);
}

TEST_F(db_legacy_activity, a_failure_in_the_middle_leaves_nothing_and_the_next_run_does_it_all) {
  lifetime("a", 60, 1);
  lifetime("b", 60, 1);
  day("b", "2024-01-01", 30, 1);
  {
    auto connection = db();
    // RAISE(ABORT) undoes only the statement that fired it. Anything already written for "a" goes
    // only if the migration rolls back its whole transaction, which the zero counts check.
    test::exec(connection, "CREATE TRIGGER refuse_b BEFORE INSERT ON reader_activity_local_component "
                           "WHEN NEW.publication_id = 'b' BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  }
  auto failed = migrate_legacy_activity_components(state());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), LibraryError::Kind::Database);
  {
    auto connection = db();
    EXPECT_EQ(query_int(connection, "SELECT COUNT(*) FROM reader_activity_local_component"), 0);
    EXPECT_EQ(query_int(connection, "SELECT COUNT(*) FROM reader_statistic_epoch"), 0);
    // The marker must be missing too, or the next run would skip the history for good.
    EXPECT_EQ(marker_time(), "-");
    test::exec(connection, "DROP TRIGGER refuse_b");
  }
  ASSERT_TRUE(migrate_legacy_activity_components(state()));
  EXPECT_NE(components("a"), "");
  EXPECT_NE(components("b"), "");
}

TEST_F(db_legacy_activity, a_missing_client_row_fails_and_start_up_runs_the_step) {
  lifetime("a", 60, 1);
  {
    auto connection = db();
    // The device id in each component comes from this row, so the migration cannot go on without
    // it.
    test::exec(connection, "DELETE FROM reader_sync_client_state");
  }
  auto failed = migrate_legacy_activity_components(state());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), LibraryError::database(NO_ROWS_TEXT));

  // Start-up makes the client row again before the step, then converts the history.
  ASSERT_TRUE(migrate_database(state()));
  // With no day rows, the full 60 seconds and 1 session are undated. client_id() is read after
  // start-up, so it gives the id of the new row.
  EXPECT_EQ(components("a"), "LEGACY_UNDATED=60/1/2024-01-01T08:00:00+00:00/2024-03-01T09:00:00+00:00/" +
                                 client_id() + "/0");
  EXPECT_TRUE(parse_rfc3339(marker_time()));
}

}  // namespace
}  // namespace brelm
