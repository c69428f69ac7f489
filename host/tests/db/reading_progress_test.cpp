// Reading progress: clamping, the skip rule, the same place's kept time, revisions and device, change times, refusals that leave the stored row
// alone, and the size cap. The locator normaliser is a small stand-in that sorts top-level members and flags what a
// real one flags (not an object, or "relocationRequired" true).
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>

#include "core/json/json_text.hpp"
#include "db/reading_progress.hpp"
#include "platform/clock.hpp"
#include "reading_data_fixture.hpp"

namespace brelm {
namespace {

using test::query_int;
using test::query_text;

struct SeenCall {
  std::string type, format;
  // This start value lies outside the clamped range of 0 to 1, so a normaliser that was not called
  // cannot pass for one that received a kept value.
  double progression = -1;
};

// Returns the locator text with a flag that says whether the position needs relocating. Flagged
// text comes back unchanged; otherwise {"b":1,"a":2} becomes {"a":2,"b":1}, so two spellings of
// one place end up as equal text.
ProgressLocator sorting_normalizer(std::string_view, std::string_view, std::string_view text, double) {
  auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return {std::string(text), true};
  const auto& object = parsed->as_object();
  if (auto* flag = object.if_contains("relocationRequired"); flag && flag->is_bool() && flag->as_bool())
    return {std::string(text), true};
  // boost::json::object keeps insertion order and has no sort of its own, so the members are
  // sorted in a vector and inserted into a new object.
  std::vector<std::pair<std::string, boost::json::value>> members;
  for (const auto& member : object) members.emplace_back(std::string(member.key()), member.value());
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  boost::json::object sorted;
  for (auto& [k, v] : members) sorted.emplace(k, v);
  return {to_json_text(sorted), false};
}

class db_progress : public ::testing::Test, protected test::ReadingDataFixture {
 protected:
  void SetUp() override { add_publication("p1", "comic", "CBZ"); }
  LibraryResult<void> save(const std::string& locator, double progression,
                           std::optional<std::string> occurred_at = std::nullopt) {
    LocatorNormalizer normalize = [this](std::string_view type, std::string_view format, std::string_view text,
                                         double p) {
      // Each call overwrites seen_, so it describes the latest save that reached the normaliser.
      seen_ = {std::string(type), std::string(format), p};
      return sorting_normalizer(type, format, text, p);
    };
    return upsert_reading_progress(database_path(), SaveProgressInput{"p1", locator, progression}, occurred_at,
                                   normalize, recording_hooks());
  }
  std::string stored(const std::string& column) {
    auto connection = db();
    return query_text(connection, "SELECT " + column + " FROM reading_progress WHERE publication_id = 'p1'");
  }
  std::int64_t revision() {
    auto connection = db();
    return query_int(connection, "SELECT revision FROM reading_progress WHERE publication_id = 'p1'");
  }
  SeenCall seen_;
};

TEST_F(db_progress, progression_is_clamped_before_normalising_and_storing) {
  const std::pair<double, double> cases[] = {{1.5, 1.0}, {-0.2, 0.0}, {0.25, 0.25}};
  // The saves share one locator, but the kept values 1, 0 and 0.25 lie far more than a billionth
  // apart, so the skip rule does not swallow any of them.
  for (const auto& [sent, kept] : cases) {
    ASSERT_TRUE(save("{\"pageIndex\":1}", sent)) << sent;
    EXPECT_EQ(get_reading_progress(database_path(), "p1").value()->progression, kept);
    EXPECT_EQ(seen_.progression, kept);
  }
  EXPECT_EQ(seen_.type, "comic");
  EXPECT_EQ(seen_.format, "CBZ");
}

TEST_F(db_progress, a_save_within_one_billionth_of_the_stored_position_writes_nothing) {
  ASSERT_TRUE(save("{\"b\":1,\"a\":2}", 0.5, "2024-05-01T00:00:00Z"));
  EXPECT_EQ(revision(), 1);
  EXPECT_EQ(stored("device_id"), client_id());
  EXPECT_EQ(stored("locator_json"), "{\"a\":2,\"b\":1}");
  {
    // Another device's equal position: still a repeat, and its device id stays.
    auto connection = db();
    test::exec(connection, "UPDATE reading_progress SET device_id = 'other-device'");
  }
  auto connection = db();
  // The dump is taken after the device id was changed, so it also shows that the repeat does not
  // put this client's id back.
  const auto before = test::content_dump(connection);
  // Spacing and member order differ from the first save, yet sorting gives the same text, and
  // 5e-10 is under one billionth. Both the place and the progression have to match for a save to
  // be skipped.
  ASSERT_TRUE(save("{ \"a\": 2, \"b\": 1 }", 0.5 + 5e-10, "2024-06-01T00:00:00Z"));
  EXPECT_EQ(test::content_dump(connection), before) << "no revision, time, publication column or event";

  // The locator has changed as well as the progression, so this is a new place: revision 2, this
  // client's device id again and a second recorded call.
  ASSERT_TRUE(save("{\"a\":3,\"b\":1}", 0.5 + 2e-9));
  EXPECT_EQ(revision(), 2);
  EXPECT_EQ(stored("device_id"), client_id());
  EXPECT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls().back(), "publication reading_progress p1 upsert {\"a\":3,\"b\":1}");
}

// A re-flow or a page count made later reports the place the reader reached again with another progression: the
// progression is kept, but the place keeps the time it was reached (which decides sync conflicts) and its device,
// the publication's times stay, and no sync change is recorded for it.
TEST_F(db_progress, the_same_place_with_a_new_progression_keeps_its_time_device_and_sends_nothing) {
  ASSERT_TRUE(save("{\"b\":1,\"a\":2}", 0.5, "2024-05-01T00:00:00Z"));
  auto connection = db();
  test::exec(connection, "UPDATE reading_progress SET device_id = 'other-device'");
  const auto publication_times = [&] {
    return query_text(connection, "SELECT last_opened_at || ' ' || updated_at FROM publication WHERE id = 'p1'");
  };
  const std::string touched = publication_times();
  // The sorted locator equals the stored one and only the progression moves, from 0.5 to 0.75, so
  // the revision rises while the June time passed here is not used.
  ASSERT_TRUE(save("{ \"a\": 2, \"b\": 1 }", 0.75, "2024-06-01T00:00:00Z"));
  EXPECT_EQ(get_reading_progress(database_path(), "p1").value()->progression, 0.75);
  EXPECT_EQ(revision(), 2);
  EXPECT_EQ(stored("updated_at"), "2024-05-01T00:00:00+00:00");
  EXPECT_EQ(stored("device_id"), "other-device");
  EXPECT_EQ(publication_times(), touched);
  EXPECT_EQ(calls().size(), 1u);

  // The progression equals the stored 0.75 but b differs, so the locator alone makes this a new
  // place, with the June time, this client's device id and a second call.
  ASSERT_TRUE(save("{\"a\":2,\"b\":2}", 0.75, "2024-06-01T00:00:00Z"));
  EXPECT_EQ(stored("updated_at"), "2024-06-01T00:00:00+00:00");
  EXPECT_EQ(stored("device_id"), client_id());
  EXPECT_EQ(calls().size(), 2u);
}

TEST_F(db_progress, the_change_time_comes_from_occurred_at_in_utc_else_now) {
  // 10:00 at +08:00 is 02:00 in UTC, and the publication's last_opened_at and updated_at receive
  // the same time as the progress row.
  ASSERT_TRUE(save("{\"a\":1}", 0.1, "2024-05-01T10:00:00+08:00"));
  for (const char* column : {"updated_at"}) EXPECT_EQ(stored(column), "2024-05-01T02:00:00+00:00");
  {
    auto connection = db();
    EXPECT_EQ(query_text(connection, "SELECT last_opened_at || ' ' || updated_at FROM publication WHERE id = 'p1'"),
              "2024-05-01T02:00:00+00:00 2024-05-01T02:00:00+00:00");
  }
  const auto before = now();
  ASSERT_TRUE(save("{\"a\":2}", 0.1, "yesterday"));
  auto written = parse_rfc3339(stored("updated_at"));
  ASSERT_TRUE(written);
  // The stored time may lie up to a second before the earlier clock reading, so precision lost in
  // formatting cannot fail the test.
  EXPECT_GE(*written + std::chrono::seconds(1), before);
}

TEST_F(db_progress, refusals_leave_the_stored_position_as_it_was) {
  ASSERT_TRUE(save("{\"a\":1}", 0.3));
  auto connection = db();
  const auto before = test::content_dump(connection);
  // The braces, quotes, key and colon around the x's take 8 bytes, so MAX_PROGRESS_LOCATOR_BYTES -
  // 7 of them make a text one byte over the cap, and the - 8 used further down lands exactly on
  // it.
  const std::pair<std::string, const char*> refused[] = {
      {"{\"a\":2,\"relocationRequired\":true}", PROGRESS_LOCATOR_RELOCATION_TEXT},
      {"not json", PROGRESS_LOCATOR_RELOCATION_TEXT},
      {"{\"a\":\"" + std::string(MAX_PROGRESS_LOCATOR_BYTES - 7, 'x') + "\"}", PROGRESS_LOCATOR_TOO_LONG_TEXT},
  };
  for (const auto& [locator, text] : refused) {
    // 0.4 differs from the stored 0.3, so the unchanged dump cannot be put down to the skip rule.
    auto r = save(locator, 0.4);
    ASSERT_FALSE(r) << locator.size();
    EXPECT_EQ(r.error(), LibraryError::other(text));
  }
  EXPECT_EQ(test::content_dump(connection), before);
  // Exactly at the cap is a position like any other.
  EXPECT_TRUE(save("{\"a\":\"" + std::string(MAX_PROGRESS_LOCATOR_BYTES - 8, 'x') + "\"}", 0.4));
}

TEST_F(db_progress, an_unknown_publication_or_a_failed_recording_writes_nothing) {
  LocatorNormalizer pass = [](std::string_view, std::string_view, std::string_view t, double) {
    return ProgressLocator{std::string(t), false};
  };
  auto missing = upsert_reading_progress(database_path(), SaveProgressInput{"nope", "{}", 0.5}, std::nullopt, pass);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), LibraryError::database(NO_ROWS_TEXT));
  auto failed =
      upsert_reading_progress(database_path(), SaveProgressInput{"p1", "{}", 0.5}, std::nullopt, pass, failing_hooks());
  EXPECT_FALSE(failed);
  auto connection = db();
  // The count covers both attempts. add_publication leaves last_opened_at null, so finding it
  // still null shows that the failed hook undid the change to the publication along with the
  // progress row.
  EXPECT_EQ(query_int(connection, "SELECT COUNT(*) FROM reading_progress"), 0);
  EXPECT_EQ(query_text(connection, "SELECT last_opened_at FROM publication WHERE id = 'p1'"), "<null>");
  EXPECT_EQ(get_reading_progress(database_path(), "p1").value(), std::nullopt);
}

TEST_F(db_progress, without_the_sync_client_row_the_save_fails) {
  {
    auto connection = db();
    test::exec(connection, "DELETE FROM reader_sync_client_state");
  }
  // The save needs this client's id for device_id, so without the client row it is refused rather
  // than stored with no device.
  auto r = save("{\"a\":1}", 0.5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), LibraryError::database(NO_ROWS_TEXT));
}

}  // namespace
}  // namespace brelm
