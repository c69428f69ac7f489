// Reading-time recording: the hour cap, receipts of retried submissions, submission-id forms, the canonical day key,
// slice times, the sync payload, cover copies, missing publications, and local days around midnight and across a
// change of time zone. Time zones are set with POSIX TZ strings so no zone database is needed.
#include "db/reading_time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/clock.hpp"
#include "reading_data_fixture.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

using test::query_int;
using test::query_text;
using test::read_file;
using test::write_file;

// Drives record_reading_session and record_session_start and checks what they leave in the
// statistics, day, component and receipt tables. The test class sets the zone to +08:00 and adds
// p1; record() sends slices through the recording hooks, totals() puts the sums of three tables
// side by side, and dump() shows whether a call changed anything. The zone belongs to the whole
// process, so ZoneGuard puts it back when the test object is destroyed.
constexpr const char* SUBMISSION = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Sets TZ for one test and puts the previous value back.
class ZoneGuard {
 public:
  ZoneGuard() {
    // The text is copied because a later setenv may invalidate the pointer getenv returned. When
    // TZ was not set, saved_ stays empty and the destructor removes the variable instead of
    // restoring a value.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  ~ZoneGuard() {
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  // POSIX does not require localtime_r to reread TZ, so tzset is called to make the new zone take
  // effect at once.
  void set(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

class db_reading_time : public ::testing::Test, protected test::ReadingDataFixture {
 protected:
  void SetUp() override {
    // POSIX zone strings count hours west of Greenwich, so the minus sign puts this zone east of
    // it, the reverse of the sign in a written offset such as +08:00.
    zone_.set("UTC-8");  // +08:00 all year
    add_publication("p1", "ebook", "EPUB", "Book One");
  }
  // With start left false a slice adds seconds but no session, which is why several totals below
  // end in "/0".
  static RecordReadingTimeInput slice(std::uint64_t seconds, bool start = false, std::string date = "2024-05-01",
                                      std::string publication = "p1") {
    return RecordReadingTimeInput{std::move(publication), seconds, start, std::move(date)};
  }
  LibraryResult<void> record(const RecordReadingTimeInput& input, std::optional<std::string> submission = std::nullopt,
                             std::optional<std::string> at = std::nullopt) {
    return record_reading_session(state(), input, submission, at, recording_hooks());
  }
  // "<seconds>/<sessions>" of the lifetime row, the day rows and this device's components.
  std::string totals() {
    auto connection = db();
    // "60/1 60/1 60/1" means that the three tables agree. The lifetime row is read with no sum and
    // no filter, so the text is meaningful only while a single publication has statistics. If one
    // of the tables is empty, its part is null and so is the whole text.
    return query_text(connection,
                      "SELECT (SELECT total_seconds || '/' || session_count FROM reading_statistic) || ' ' ||"
                      " (SELECT sum(total_seconds) || '/' || sum(session_count) FROM reading_activity_day)"
                      " || ' ' || (SELECT sum(total_seconds) || '/' || sum(session_count) FROM"
                      " reader_activity_local_component)");
  }
  std::string dump() {
    auto connection = db();
    return test::content_dump(connection);
  }
  ZoneGuard zone_;
};

TEST_F(db_reading_time, a_long_slice_counts_one_hour_and_its_receipt_keeps_what_was_sent) {
  // 5000 seconds are over the cap, so 3600 are counted, while the receipt keeps 5000 and the date
  // as it was sent. The day row alone gets the padded form 2024-05-01.
  ASSERT_TRUE(record(slice(5000, false, "2024-5-1"), std::string(SUBMISSION), "2024-05-01T00:30:00Z"));
  EXPECT_EQ(totals(), "3600/0 3600/0 3600/0");
  auto connection = db();
  EXPECT_EQ(query_text(connection,
                       "SELECT payload_json || ' ' || committed_at || ' ' || publication_id FROM "
                       "reader_time_receipt WHERE submission_id = '" +
                           std::string(SUBMISSION) + "'"),
            "{\"activityDate\":\"2024-5-1\",\"publicationId\":\"p1\",\"seconds\":5000,\"startSession\":false} "
            "2024-05-01T00:30:00+00:00 p1");
  EXPECT_EQ(query_text(connection, "SELECT activity_date FROM reading_activity_day"), "2024-05-01");
}

TEST_F(db_reading_time, a_retried_submission_counts_once_and_other_content_is_refused) {
  ASSERT_TRUE(record(slice(60), std::string(SUBMISSION)));
  const std::string after_first = dump();
  ASSERT_TRUE(record(slice(60), std::string(SUBMISSION)));
  EXPECT_EQ(dump(), after_first) << "no second count, no second event";

  // Each entry differs from the first submission in one field. "2024-5-01" names the same day as
  // "2024-05-01" but is other text, so a retry has to repeat the date exactly as first sent.
  const RecordReadingTimeInput others[] = {slice(61), slice(60, true), slice(60, false, "2024-5-01"),
                                           slice(60, false, "2024-05-01", "p2")};
  // p2 is added before the next dump and before its slice is sent, so that slice is refused for
  // the reused id and not for an unknown publication.
  add_publication("p2");
  const std::string before = dump();
  for (const auto& other : others) {
    auto r = record(other, std::string(SUBMISSION));
    ASSERT_FALSE(r) << other.seconds << " " << other.activity_date << " " << other.publication_id;
    EXPECT_EQ(r.error(), LibraryError::other(SUBMISSION_ID_REUSED_TEXT));
  }
  EXPECT_EQ(dump(), before);

  // Without a submission id every call counts.
  ASSERT_TRUE(record(slice(60)));
  ASSERT_TRUE(record(slice(60)));
  // The first submission and the two plain calls give 3 * 60 = 180 seconds. The receipt count
  // stays at 1 because calls without a submission id leave no receipt.
  EXPECT_EQ(totals(), "180/0 180/0 180/0");
  auto connection = db();
  EXPECT_EQ(query_int(connection, "SELECT COUNT(*) FROM reader_time_receipt"), 1);
}

TEST_F(db_reading_time, submission_ids_take_the_four_uuid_forms_exactly_as_given) {
  // Upper case, braces, the urn prefix, bare digits and the usual hyphens are all taken. The ids
  // are told apart by their text and not by the UUID they stand for, so a client has to retry with
  // the same spelling to be recognised.
  const char* accepted[] = {"0F8FAD5B-D9CB-469F-A165-70867728950E", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                            "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5bd9cb469fa16570867728950e",
                            SUBMISSION};
  for (const char* id : accepted) EXPECT_TRUE(record(slice(10), std::string(id))) << id;
  EXPECT_EQ(totals(), "50/0 50/0 50/0") << "five forms of one UUID are five submissions";

  // Among these are an id one digit short, one with the non-hex letter g, one whose brace is not
  // closed, one with the urn prefix in capitals and one with a 33rd digit.
  const char* refused[] = {"",
                           "not-a-uuid",
                           "0f8fad5b-d9cb-469f-a165-70867728950",
                           "0f8fad5b-d9cb-469f-a165-70867728950g",
                           "{0f8fad5b-d9cb-469f-a165-70867728950e",
                           "URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e",
                           "0f8fad5bd9cb469fa16570867728950e0"};
  const std::string before = dump();
  for (const char* id : refused) {
    auto r = record(slice(10), std::string(id));
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), LibraryError::other(SUBMISSION_ID_INVALID_TEXT));
  }
  EXPECT_EQ(dump(), before);
}

TEST_F(db_reading_time, activity_dates_are_read_as_year_month_day_and_stored_zero_padded) {
  // A short year is padded and not moved into this century, so "24-1-9" becomes 0024-01-09. 29
  // February passes in 2024 because that is a leap year.
  const std::pair<const char*, const char*> valid[] = {
      {"2024-05-01", "2024-05-01"}, {"2024-5-1", "2024-05-01"}, {"2024-02-29", "2024-02-29"}, {"24-1-9", "0024-01-09"}};
  for (const auto& [text, key] : valid) EXPECT_EQ(canonical_day_key(text), std::optional<std::string>(key)) << text;
  // 2023 has no 29 February and there is no month 13. A five-digit year, a three-digit month,
  // slashes, a leading space and trailing text are refused as well.
  const char* invalid[] = {"2023-02-29", "2024-13-01",  "2024-05-01x", "2024/05/01", " 2024-05-01",
                           "2024-05-",   "20245-05-01", "2024-005-01", "",           "LEGACY_UNDATED"};
  for (const char* text : invalid) {
    EXPECT_EQ(canonical_day_key(text), std::nullopt) << text;
    // Refused before the database is reached: even an unknown publication gets the date message.
    EXPECT_EQ(record(slice(1, false, text, "unknown")).error(), LibraryError::other(ACTIVITY_DATE_INVALID_TEXT));
  }
  // Both spellings turn into the same key before storing, so they share one day row holding 1 + 2
  // = 3 seconds.
  ASSERT_TRUE(record(slice(1, false, "2024-5-1")));
  ASSERT_TRUE(record(slice(2, false, "2024-05-01")));
  auto connection = db();
  EXPECT_EQ(
      query_text(connection, "SELECT group_concat(activity_date || '=' || total_seconds) FROM reading_activity_day"),
      "2024-05-01=3");
}

TEST_F(db_reading_time, slice_times_are_stored_in_utc_and_an_unreadable_one_is_now) {
  // 08:30 at +08:00 is 00:30 in UTC. The next slice has a space in place of the T and a fraction
  // of a second; it is accepted too, and its .250 is kept.
  ASSERT_TRUE(record(slice(0, true), std::nullopt, "2024-05-01T08:30:00+08:00"));
  ASSERT_TRUE(record(slice(5), std::nullopt, "2024-05-01 00:30:00.250Z"));
  auto connection = db();
  EXPECT_EQ(query_text(connection, "SELECT first_read_at || ' ' || last_read_at FROM reading_statistic"),
            "2024-05-01T00:30:00+00:00 2024-05-01T00:30:00.250+00:00");
  // The component's updated_at follows the time of the slice and not the clock, and first_read_at
  // stays at the first slice while last_read_at moves on.
  EXPECT_EQ(query_text(connection,
                       "SELECT first_read_at || ' ' || last_read_at || ' ' || updated_at FROM "
                       "reader_activity_local_component"),
            "2024-05-01T00:30:00+00:00 2024-05-01T00:30:00.250+00:00 2024-05-01T00:30:00.250+00:00");
  const auto before = now();
  ASSERT_TRUE(record(slice(5), std::nullopt, "yesterday"));
  auto last = parse_rfc3339(query_text(connection, "SELECT last_read_at FROM reading_statistic"));
  ASSERT_TRUE(last);
  // Before this call the last read time was in May 2024, so a value at most a second behind the
  // clock reading shows that the slice was stamped with the present.
  EXPECT_GE(*last + std::chrono::seconds(1), before);
}

TEST_F(db_reading_time, the_sync_payload_carries_the_devices_day_totals_in_name_order) {
  ASSERT_TRUE(record(slice(0, true), std::nullopt, "2024-05-01T00:00:00Z"));
  ASSERT_TRUE(record(slice(90), std::nullopt, "2024-05-01T00:01:30Z"));
  auto connection = db();
  EXPECT_EQ(query_text(connection,
                       "SELECT title || '/' || author || '/' || publication_type || '/' || format FROM "
                       "reading_statistic"),
            "Book One/Author/ebook/EPUB");
  // The epoch row is there after recording with value 0, and the same number ends the entity id
  // and fills historyEpoch below.
  EXPECT_EQ(query_int(connection, "SELECT history_epoch FROM reader_statistic_epoch WHERE publication_id = 'p1'"), 0);
  const std::string device = client_id();
  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 2u);
  // The entity id joins publication, device, day and epoch with colons. The payload carries the
  // running totals of the day and not the last slice: sessionCount 1 comes from the first call and
  // the 90 seconds from the second. 480 is +08:00 in minutes.
  EXPECT_EQ(recorded[1], "publication activity_component p1:" + device +
                             ":2024-05-01:0 upsert "
                             "{\"activityDate\":\"2024-05-01\",\"deviceId\":\"" +
                             device +
                             "\","
                             "\"firstReadAt\":\"2024-05-01T00:00:00+00:00\",\"historyEpoch\":0,"
                             "\"lastReadAt\":\"2024-05-01T00:01:30+00:00\",\"publicationId\":\"p1\",\"sessionCount\":1,"
                             "\"timezoneOffsetMinutes\":480,\"totalSeconds\":90}");
}

TEST_F(db_reading_time, a_component_left_by_the_legacy_migration_keeps_its_empty_first_read_time) {
  const std::string device = client_id();
  {
    auto connection = db();
    // The epoch is already 2, and the component below belongs to it, so the new slice has to join
    // that component: 100 + 20 = 120 seconds, with the session count still 1.
    ASSERT_TRUE(connection.execute("INSERT INTO reader_statistic_epoch VALUES ('p1', 2, 'u')"));
    ASSERT_TRUE(
        connection.execute("INSERT INTO reader_activity_local_component (publication_id, device_id, "
                           "activity_date, history_epoch, total_seconds, session_count, updated_at) "
                           "VALUES ('p1', ?1, '2024-05-01', 2, 100, 1, 'u')",
                           device));
  }
  ASSERT_TRUE(record(slice(20), std::nullopt, "2024-05-01T03:00:00Z"));
  const auto payload = calls().at(0);
  EXPECT_NE(payload.find("p1:" + device + ":2024-05-01:2 upsert"), std::string::npos) << payload;
  // The new slice's time is not filled in as the first read time, since 100 seconds were counted
  // before it; null says that the start is unknown.
  EXPECT_NE(payload.find("\"firstReadAt\":null,\"historyEpoch\":2,"), std::string::npos) << payload;
  EXPECT_NE(payload.find("\"sessionCount\":1,\"timezoneOffsetMinutes\":480,\"totalSeconds\":120}"), std::string::npos)
      << payload;
}

TEST_F(db_reading_time, a_failing_step_rolls_every_table_back) {
  {
    auto connection = db();
    test::exec(connection, "DELETE FROM reader_sync_client_state");
  }
  const std::string before = dump();
  auto r = record(slice(10), std::string(SUBMISSION));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), LibraryError::database(NO_ROWS_TEXT));
  // The receipt has to vanish together with the counts. If it stayed, a retry under the same
  // submission id would pass as already counted and its seconds would be lost.
  EXPECT_EQ(dump(), before);
}

TEST_F(db_reading_time, a_missing_publication_is_refused_by_where_its_data_stands) {
  // An id with neither a library row nor statistics gives the plain no-rows error, while one that
  // still has a statistics row gets READING_CONTENT_MISSING_TEXT below, so a caller can tell
  // unknown from removed.
  auto never = record(slice(10, false, "2024-05-01", "never"));
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error(), LibraryError::database(NO_ROWS_TEXT));

  // Removed from the library, but its statistics row and cover copy remain.
  write_file(state().data_root / "reading-statistics/covers/gone.png", "png");
  {
    auto connection = db();
    test::exec(connection,
               "INSERT INTO reading_statistic (publication_id, publication_type, format, title, "
               "first_read_at, last_read_at, cover_relative_path) VALUES ('gone', 'ebook', 'EPUB', 'G', "
               "'f', 'l', 'reading-statistics/covers/gone.png')");
  }
  const std::string before = dump();
  auto gone = record(slice(10, false, "2024-05-01", "gone"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), LibraryError::other(READING_CONTENT_MISSING_TEXT));
  EXPECT_EQ(dump(), before);
}

// cover is the publication's own cover path and copy the path expected for the statistics copy,
// both relative to the data root.
struct CoverCase {
  std::string id;
  std::string cover;
  std::string copy;
};

TEST_F(db_reading_time, the_statistics_cover_is_copied_once_under_a_safe_name) {
  // The extension is put in lower case and kept up to ten characters: .abcdefghij stays, while the
  // eleven of .abcdefghijk give .img, as do an underscore and a missing extension. In the id a
  // space or slash becomes an underscore, so "a b/c" does not create a subdirectory.
  const CoverCase cases[] = {
      {"c1", "library/c1/cover.JPEG", "reading-statistics/covers/c1.jpeg"},
      {"c2", "library/c2/cover", "reading-statistics/covers/c2.img"},
      {"c3", "library/c3/cover.we_bp", "reading-statistics/covers/c3.img"},
      {"c4", "library/c4/cover.abcdefghijk", "reading-statistics/covers/c4.img"},
      {"c5", "library/c5/cover.abcdefghij", "reading-statistics/covers/c5.abcdefghij"},
      {"a b/c", "library/abc/cover.png", "reading-statistics/covers/a_b_c.png"},
  };
  for (const auto& c : cases) {
    // The file is written before recording, since the copy is made from it then. Its text names
    // the id, so a copy taken from another publication would be noticed.
    write_file(state().data_root / c.cover, "bytes of " + c.id);
    add_publication(c.id, "ebook", "EPUB", "T", c.cover);
    ASSERT_TRUE(record(slice(1, false, "2024-05-01", c.id))) << c.id;
    auto connection = db();
    auto stored = connection.query_row(
        "SELECT cover_relative_path FROM reading_statistic WHERE publication_id = ?1",
        [](const Row& r) { return r.text(0); }, c.id);
    EXPECT_EQ(stored.value(), c.copy);
    EXPECT_EQ(read_file(state().data_root / c.copy), "bytes of " + c.id);
  }

  // The copy stays while it exists, even when the publication's cover changes; once gone, a new copy is made, and
  // a file already at the destination is kept as it is.
  write_file(state().data_root / "library/c1/cover.JPEG", "new cover");
  ASSERT_TRUE(record(slice(1, false, "2024-05-01", "c1")));
  EXPECT_EQ(read_file(state().data_root / "reading-statistics/covers/c1.jpeg"), "bytes of c1");
  {
    auto connection = db();
    // The row now points at a file that does not exist, so the next recording works out the
    // destination again. c1.jpeg still lies there, and its old bytes win over the new cover.
    test::exec(connection,
               "UPDATE reading_statistic SET cover_relative_path = 'reading-statistics/covers/lost.png' "
               "WHERE publication_id = 'c1'");
  }
  ASSERT_TRUE(record(slice(1, false, "2024-05-01", "c1")));
  auto connection = db();
  EXPECT_EQ(query_text(connection, "SELECT cover_relative_path FROM reading_statistic WHERE publication_id = 'c1'"),
            "reading-statistics/covers/c1.jpeg");
  EXPECT_EQ(read_file(state().data_root / "reading-statistics/covers/c1.jpeg"), "bytes of c1");

  // No cover file: the row keeps what it holds (here nothing).
  add_publication("bare", "ebook", "EPUB", "T", std::string("library/bare/missing.png"));
  // A cover file that cannot be found does not fail the recording; the seconds are accepted and
  // the path stays null.
  ASSERT_TRUE(record(slice(1, false, "2024-05-01", "bare")));
  EXPECT_EQ(query_text(connection, "SELECT cover_relative_path FROM reading_statistic WHERE publication_id = 'bare'"),
            "<null>");
}

// The reader derives the day of each slice from its own clock in the local zone; these are the days the host then
// stores, for a session that runs past midnight and for a machine whose zone changes between two sessions.
TEST_F(db_reading_time, a_session_across_local_midnight_is_split_into_two_days) {
  const SystemTime before_midnight = *parse_rfc3339("2024-05-01T15:59:30Z");  // 23:59:30 at +08:00
  const SystemTime after_midnight = *parse_rfc3339("2024-05-01T16:00:30Z");   // 00:00:30 the next day
  // This call adds the session and no seconds, and the two slices leave start false. The session
  // therefore counts only for the day it began, giving 30/1 and then 30/0.
  ASSERT_TRUE(record_session_start(state(), "p1", before_midnight, recording_hooks()));
  // local_date uses the zone in force, so 15:59:30 UTC falls on 1 May here and 16:00:30 UTC on 2
  // May, while the slice times themselves are sent in UTC.
  ASSERT_TRUE(record(slice(30, false, local_date(before_midnight)), std::nullopt, format_rfc3339_utc(before_midnight)));
  ASSERT_TRUE(record(slice(30, false, local_date(after_midnight)), std::nullopt, format_rfc3339_utc(after_midnight)));
  auto connection = db();
  // group_concat alone does not fix the order of its parts, so the rows are sorted in the subquery
  // first.
  EXPECT_EQ(query_text(connection,
                       "SELECT group_concat(activity_date || '=' || total_seconds || '/' || session_count, "
                       "' ') FROM (SELECT * FROM reading_activity_day ORDER BY activity_date)"),
            "2024-05-01=30/1 2024-05-02=30/0");
  EXPECT_EQ(query_text(connection,
                       "SELECT group_concat(activity_date || '=' || total_seconds, ' ') FROM (SELECT * "
                       "FROM reader_activity_local_component ORDER BY activity_date)"),
            "2024-05-01=30 2024-05-02=30");
  EXPECT_EQ(totals(), "60/1 60/1 60/1");
}

TEST_F(db_reading_time, after_a_zone_change_the_same_instant_lands_on_the_new_local_day) {
  const SystemTime instant = *parse_rfc3339("2024-05-02T02:00:00Z");  // 10:00 at +08:00, 21:00 the day before at -05:00
  ASSERT_TRUE(record_session_start(state(), "p1", instant, recording_hooks()));
  // EST5 is five hours west of Greenwich. It is set between the two starts, so only the second one
  // falls on 1 May; the day stored by the first is not moved.
  zone_.set("EST5");
  ASSERT_TRUE(record_session_start(state(), "p1", instant, recording_hooks()));
  auto connection = db();
  EXPECT_EQ(query_text(connection,
                       "SELECT group_concat(activity_date, ' ') FROM (SELECT * FROM reading_activity_day "
                       "ORDER BY activity_date)"),
            "2024-05-01 2024-05-02");
  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_NE(recorded[0].find(":2024-05-02:0 upsert"), std::string::npos);
  // Each payload carries the offset in force when it was recorded: 8 * 60 = 480 for the first and
  // -5 * 60 = -300 for the second.
  EXPECT_NE(recorded[0].find("\"timezoneOffsetMinutes\":480,"), std::string::npos);
  EXPECT_NE(recorded[1].find(":2024-05-01:0 upsert"), std::string::npos);
  EXPECT_NE(recorded[1].find("\"timezoneOffsetMinutes\":-300,"), std::string::npos);
  // Each of the two days holds one session and the lifetime row counts both. A start by itself
  // adds no seconds.
  EXPECT_EQ(totals(), "0/2 0/2 0/2");
}

}  // namespace
}  // namespace brelm
