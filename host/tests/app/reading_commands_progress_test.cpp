// The reading-progress, reading-time and statistics commands through the dispatcher with a real migrated database:
// what each stores, what it refuses with which text, and that the sync loop is woken only after a success.
#include <gtest/gtest.h>

#include "app/reading_commands_fixture.hpp"
#include "db/reading_time.hpp"
#include "platform/clock.hpp"

namespace brelm {
namespace {

namespace json = boost::json;
using test::error_text;

json::object progress(const std::string& publication, const std::string& locator, double progression) {
  return {{"input", {{"publicationId", publication}, {"locatorJson", locator}, {"progression", progression}}}};
}

json::object reading_time(const std::string& publication, std::uint64_t seconds, bool start, const std::string& date) {
  return {{"input",
           {{"publicationId", publication}, {"seconds", seconds}, {"startSession", start}, {"activityDate", date}}}};
}

constexpr const char* EPUB_AT_C1 = R"J({"href":"c1.xhtml","cfi":"epubcfi(/6/2!/4/1:0)","extra":1})J";

TEST(reading_commands_progress, stores_the_normalised_position_and_skips_a_repeat) {
  test::ReadingCommands c;
  c.add_publication("p1");
  auto first = progress("p1", EPUB_AT_C1, 1.7);
  first["occurredAt"] = "2024-05-01T10:00:00+02:00";
  EXPECT_EQ(c.answer("save_reading_progress", first), "ok null");
  EXPECT_TRUE(c.took_wake());

  // Stored in the epub form (unknown members dropped), clamped, at the given time, by this device.
  const std::string stored = c.sql_text("SELECT locator_json FROM reading_progress WHERE publication_id = 'p1'");
  auto locator = json::parse(stored).as_object();
  EXPECT_EQ(locator.at("kind"), "epub");
  EXPECT_EQ(locator.at("href"), "c1.xhtml");
  EXPECT_FALSE(locator.contains("extra"));
  EXPECT_EQ(c.sql_text("SELECT progression FROM reading_progress"), "1.0");
  EXPECT_EQ(c.sql_text("SELECT revision FROM reading_progress"), "1");
  const std::string at = c.sql_text("SELECT updated_at FROM reading_progress");
  EXPECT_EQ(parse_rfc3339(at), parse_rfc3339("2024-05-01T08:00:00Z")) << at;
  EXPECT_EQ(c.sql_text("SELECT last_opened_at FROM publication WHERE id = 'p1'"), at);
  EXPECT_EQ(c.sql_text("SELECT device_id FROM reading_progress"),
            c.sql_text("SELECT client_id FROM reader_sync_client_state"));

  // The same place written another way is the same position: nothing changes.
  EXPECT_EQ(
      c.answer("save_reading_progress", progress("p1", R"J({"cfi":"epubcfi(/6/2!/4/1:0)","href":"c1.xhtml"})J", 1)),
      "ok null");
  EXPECT_EQ(c.sql_text("SELECT revision FROM reading_progress"), "1");
  EXPECT_EQ(c.sql_text("SELECT updated_at FROM reading_progress"), at);

  // A new place raises the revision; an occurredAt that is not a time means now; a negative progression is 0.
  auto moved = progress("p1", R"J({"href":"c2.xhtml","cfi":"epubcfi(/6/4)"})J", -0.2);
  moved["occurredAt"] = "yesterday";
  EXPECT_EQ(c.answer("save_reading_progress", moved), "ok null");
  EXPECT_EQ(c.sql_text("SELECT revision FROM reading_progress"), "2");
  EXPECT_EQ(c.sql_text("SELECT progression FROM reading_progress"), "0.0");
  auto now_stored = parse_rfc3339(c.sql_text("SELECT updated_at FROM reading_progress"));
  ASSERT_TRUE(now_stored);
  EXPECT_LT(std::chrono::abs(*now_stored - brelm::now()), std::chrono::minutes(5));
}

TEST(reading_commands_progress, refusals_leave_the_stored_position_and_do_not_wake_sync) {
  test::ReadingCommands c;
  c.add_publication("p1");
  c.add_publication("d1", "comic", "DIR");
  ASSERT_EQ(c.answer("save_reading_progress", progress("p1", EPUB_AT_C1, 0.5)), "ok null");
  ASSERT_TRUE(c.took_wake());

  struct Case {
    json::object args;
    std::string expected;  // the whole answer, or a prefix ending in "…"
  };
  const std::vector<Case> cases = {
      // No place another device could find.
      {progress("p1", R"({"href":"c1.xhtml"})", 0.5), error_text("阅读定位信息缺少跨设备必需字段")},
      {progress("p1", "not json", 0.5), error_text("阅读定位信息缺少跨设备必需字段")},
      {progress("d1", R"({"pageCount":3})", 0.5), error_text("阅读定位信息缺少跨设备必需字段")},
      {progress("p1", R"({"href":"c1.xhtml","cfi":"x","relocationRequired":true})", 0.5),
       error_text("阅读定位信息缺少跨设备必需字段")},
      // A publication that is not in the library is a database failure.
      {progress("gone", EPUB_AT_C1, 0.5), "error \"数据库操作失败：…"},
      // Arguments the command table refuses before the body runs.
      {json::object{}, "error \"command save_reading_progress missing required key input\""},
      {{{"input", {{"publicationId", "p1"}, {"locatorJson", EPUB_AT_C1}, {"progression", "half"}}}}, "error \"…"},
  };
  for (const auto& k : cases) {
    const std::string got = c.answer("save_reading_progress", k.args);
    const auto cut = k.expected.find("…");
    if (cut == std::string::npos) {
      EXPECT_EQ(got, k.expected) << json::serialize(k.args);
    } else {
      EXPECT_EQ(got.substr(0, cut), k.expected.substr(0, cut)) << json::serialize(k.args) << " → " << got;
    }
    EXPECT_FALSE(c.took_wake()) << json::serialize(k.args);
  }
  EXPECT_EQ(c.sql_text("SELECT revision FROM reading_progress WHERE publication_id = 'p1'"), "1");
  EXPECT_EQ(c.sql_text("SELECT COUNT(*) FROM reading_progress"), "1");
}

TEST(reading_commands_time, a_resent_segment_counts_once_and_a_changed_one_is_refused) {
  test::ReadingCommands c;
  c.add_publication("p1", "ebook", "EPUB", "Rain");
  auto segment = reading_time("p1", 5000, true, "2024-05-01");
  segment["submissionId"] = "{0f8fad5b-d9cb-469f-a165-70867728950e}";
  segment["occurredAt"] = "2024-05-01T09:30:00+00:00";
  EXPECT_EQ(c.answer("record_reading_time", segment), "ok null");
  EXPECT_TRUE(c.took_wake());
  EXPECT_EQ(c.answer("record_reading_time", segment), "ok null");

  auto stats = c.ok_json("list_reading_statistics", {});
  ASSERT_EQ(stats.as_array().size(), 1u) << stats;
  const auto& s = stats.at(0).as_object();
  EXPECT_EQ(s.at("publicationId"), "p1");
  EXPECT_EQ(s.at("title"), "Rain");
  EXPECT_EQ(s.at("totalSeconds"), 3600);  // one segment counts at most an hour
  EXPECT_EQ(s.at("sessionCount"), 1);
  EXPECT_EQ(s.at("inLibrary"), true);
  EXPECT_EQ(parse_rfc3339(std::string(s.at("firstReadAt").as_string())), parse_rfc3339("2024-05-01T09:30:00Z"));
  EXPECT_EQ(
      c.ok_json("list_reading_activities", {}),
      json::parse(R"([{"publicationId":"p1","activityDate":"2024-05-01","totalSeconds":3600,"sessionCount":1}])"));

  // The same id with any member changed is another submission under a used id.
  std::vector<json::object> changed = {reading_time("p1", 4999, true, "2024-05-01"),
                                       reading_time("p1", 5000, false, "2024-05-01"),
                                       reading_time("p1", 5000, true, "2024-05-02")};
  for (auto& k : changed) {
    k["submissionId"] = segment.at("submissionId");
    EXPECT_EQ(c.answer("record_reading_time", k), error_text(SUBMISSION_ID_REUSED_TEXT)) << json::serialize(k);
  }
  EXPECT_EQ(c.sql_text("SELECT total_seconds FROM reading_statistic"), "3600");

  // Without an id every call counts; the URN form of an id is accepted; three letters are not an id.
  EXPECT_EQ(c.answer("record_reading_time", reading_time("p1", 10, false, "2024-05-01")), "ok null");
  EXPECT_EQ(c.answer("record_reading_time", reading_time("p1", 10, false, "2024-05-01")), "ok null");
  auto urn = reading_time("p1", 5, false, "2024-05-01");
  urn["submissionId"] = "urn:uuid:7c9e6679-7425-40de-944b-e07fc1f90ae7";
  EXPECT_EQ(c.answer("record_reading_time", urn), "ok null");
  EXPECT_EQ(c.sql_text("SELECT total_seconds FROM reading_statistic"), "3625");
  EXPECT_TRUE(c.took_wake());

  auto bad_id = reading_time("p1", 5, false, "2024-05-01");
  bad_id["submissionId"] = "abc";
  const std::vector<std::pair<json::object, std::string>> refused = {
      {bad_id, error_text(SUBMISSION_ID_INVALID_TEXT)},
      {reading_time("p1", 5, false, "2024-13-01"), error_text(ACTIVITY_DATE_INVALID_TEXT)},
      // A publication this library never had fails at the cover lookup, as a database error.
      {reading_time("gone", 5, true, "2024-05-01"), "error \"数据库操作失败："},
      {{{"input", {{"publicationId", "p1"}, {"seconds", -5}, {"startSession", false}, {"activityDate", "2024-05-01"}}}},
       ""},
      {{{"input",
         {{"publicationId", "p1"}, {"seconds", 1.5}, {"startSession", false}, {"activityDate", "2024-05-01"}}}},
       ""},
  };
  for (const auto& [args, expected] : refused) {
    const std::string got = c.answer("record_reading_time", args);
    // Argument refusals only say which argument; the rest are the service's own texts (a prefix for a database
    // failure, whose detail is SQLite's).
    if (expected.empty() || expected.back() != '"') {
      EXPECT_EQ(got.rfind(expected.empty() ? "error " : expected, 0), 0u) << json::serialize(args) << " → " << got;
    } else {
      EXPECT_EQ(got, expected) << json::serialize(args);
    }
    EXPECT_FALSE(c.took_wake()) << json::serialize(args);
  }
  EXPECT_EQ(c.sql_text("SELECT total_seconds || ' ' || session_count FROM reading_statistic"), "3625 1");
  EXPECT_EQ(c.sql_text("SELECT COUNT(*) FROM reading_activity_day"), "1");
  EXPECT_EQ(c.sql_text("SELECT COUNT(*) FROM reader_time_receipt"), "2");
}

TEST(reading_commands_time, the_lists_keep_their_orders_and_outlive_the_publication) {
  test::ReadingCommands c;
  c.add_publication("a", "ebook", "EPUB", "Alpha");
  c.add_publication("b", "comic", "DIR", "Beta");
  const std::vector<std::tuple<std::string, std::string, std::string>> segments = {
      {"b", "2024-05-02", "2024-05-02T08:00:00Z"},
      {"a", "2024-05-02", "2024-05-02T07:00:00Z"},
      {"a", "2024-05-01", "2024-05-03T07:00:00Z"},  // read late, filed under an earlier local day
  };
  for (const auto& [id, date, at] : segments) {
    auto k = reading_time(id, 60, true, date);
    k["occurredAt"] = at;
    ASSERT_EQ(c.answer("record_reading_time", k), "ok null");
  }
  // Statistics: most recently read first. Activities: by day, then by publication.
  auto stats = c.ok_json("list_reading_statistics", {});
  ASSERT_EQ(stats.as_array().size(), 2u);
  EXPECT_EQ(stats.at(0).at("publicationId"), "a");
  EXPECT_EQ(stats.at(0).at("totalSeconds"), 120);
  EXPECT_EQ(stats.at(0).at("sessionCount"), 2);
  EXPECT_EQ(stats.at(1).at("publicationId"), "b");
  EXPECT_EQ(stats.at(1).at("publicationType"), "comic");
  auto days = c.ok_json("list_reading_activities", {});
  std::vector<std::string> order;
  for (const auto& d : days.as_array())
    order.push_back(std::string(d.at("activityDate").as_string()) + " " +
                    std::string(d.at("publicationId").as_string()));
  EXPECT_EQ(order, (std::vector<std::string>{"2024-05-01 a", "2024-05-02 a", "2024-05-02 b"}));

  // A publication removed from the library keeps its statistics, marked as gone.
  c.exec("DELETE FROM publication WHERE id = 'b'");
  stats = c.ok_json("list_reading_statistics", {});
  ASSERT_EQ(stats.as_array().size(), 2u);
  EXPECT_EQ(stats.at(1).at("publicationId"), "b");
  EXPECT_EQ(stats.at(1).at("inLibrary"), false);
  EXPECT_EQ(stats.at(1).at("title"), "Beta");
}

TEST(reading_commands_time, opening_a_publication_counts_a_session_of_today_and_wakes_sync) {
  test::ReadingCommands c;
  c.add_publication("p1");
  start_reading_session(c.h.runtime, c.state, c.worker, "p1");
  ASSERT_TRUE(c.worker.wake->wait_for(std::chrono::seconds(10)));
  auto days = c.ok_json("list_reading_activities", {});
  ASSERT_EQ(days.as_array().size(), 1u);
  EXPECT_EQ(days.at(0).at("activityDate"), json::string(local_date(brelm::now())));
  EXPECT_EQ(days.at(0).at("totalSeconds"), 0);
  EXPECT_EQ(days.at(0).at("sessionCount"), 1);

  // A publication that is not there is not counted, and the failure is not reported anywhere.
  start_reading_session(c.h.runtime, c.state, c.worker, "gone");
  EXPECT_FALSE(c.worker.wake->wait_for(std::chrono::milliseconds(300)));
  EXPECT_EQ(c.sql_text("SELECT COUNT(*) FROM reading_statistic"), "1");
  EXPECT_EQ(c.h.events.events().size(), 0u);
}

}  // namespace
}  // namespace brelm
