// The roaming preference store on a migrated database: the row a first save creates, saves that change nothing,
// refusals that leave the row as it was, the owner of an active account, initialisation, and a stored row that
// cannot be read (replaced by the next save instead of blocking the owner for ever).
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "core/json/json_text.hpp"
#include "db/migrate_database.hpp"
#include "db/roaming_preference_store.hpp"
#include "db_test_support.hpp"
#include "platform/clock.hpp"

namespace brelm {
namespace {

namespace json = boost::json;
using test::query_int;
using test::query_text;

json::value preference_json(std::string_view text) {
  auto parsed = parse_json_strict(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : json::value();
}

// Every helper opens its own connection, so the assertions read what a save has stored in the file
// rather than the state of a shared connection.
class db_roaming_preferences : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(migrate_database(root_.state)); }
  LibraryDatabase db() { return test::open_db(root_.state.database_path); }
  // The clocks are keyed by the path below the field: "" is the field itself, and "fontSize" is a
  // leaf inside it.
  LibraryResult<void> save(std::string_view field, std::string_view value, std::string_view clocks) {
    return save_roaming_preferences(root_.state, field, preference_json(value), preference_json(clocks));
  }
  // The column text goes straight into the SELECT, so a test can pass an expression as well as a
  // plain column name.
  std::string row_text(const char* column, const char* owner = "LOCAL") {
    auto connection = db();
    return query_text(connection, std::string("SELECT ") + column +
                                      " FROM reader_roaming_preference WHERE owner_key = '" + owner + "'");
  }
  std::int64_t entity_version(const char* owner = "LOCAL") {
    auto connection = db();
    return query_int(connection,
                     std::string("SELECT entity_version FROM reader_roaming_preference WHERE owner_key = '") + owner +
                         "'");
  }
  std::int64_t row_count() {
    auto connection = db();
    return query_int(connection, "SELECT count(*) FROM reader_roaming_preference");
  }
  // Writes the row directly, past the checks of a save, so tests can plant content that a save
  // would refuse. The INSERT has no column list, so its values must follow the table's column
  // order. The 3 is the entity version, which is why later assertions expect 4 after one save.
  void store_raw(const std::string& value_json, const std::string& versions_json) {
    auto connection = db();
    ASSERT_TRUE(connection.execute(
        "INSERT OR REPLACE INTO reader_roaming_preference VALUES ('LOCAL', NULL, ?1, ?2, 3, 1, 't')", value_json,
        versions_json));
  }
  test::DataRoot root_;
};

TEST_F(db_roaming_preferences, a_first_save_creates_the_row_and_repeats_change_nothing) {
  // An owner without a row reads as an empty document, not as an error.
  EXPECT_EQ(read_roaming_preferences(root_.state).value(), preference_json("{}"));
  EXPECT_EQ(row_count(), 0);  // reading creates nothing

  ASSERT_TRUE(save("appTheme", R"("dark")", R"({"":1000})"));
  EXPECT_EQ(row_text("value_json"), R"({"appTheme":"dark"})");
  // The two columns use different names: the value is stored under appTheme, but its clock is kept
  // under the exchange name theme.
  EXPECT_EQ(row_text("field_versions_json"), R"({"theme":1000})");
  // The time comes from the clock, not from the moment of the save: 1000 milliseconds after 1970
  // is one second.
  EXPECT_EQ(row_text("updated_at"), "1970-01-01T00:00:01+00:00");
  // account_id is NULL for the local owner, and without coalesce the whole joined text would be
  // NULL.
  EXPECT_EQ(row_text("coalesce(account_id, 'none') || migrated_from_local_storage"), "none1");
  EXPECT_EQ(entity_version(), 1);

  ASSERT_TRUE(save("appTheme", R"("dark")", R"({"":1000})"));  // same clock: nothing written
  ASSERT_TRUE(save("appTheme", R"("light")", R"({})"));        // no clock: no leaf applies
  ASSERT_TRUE(save("appTheme", R"("light")", R"({"":999})"));  // older clock
  EXPECT_EQ(entity_version(), 1);
  EXPECT_EQ(row_text("value_json"), R"({"appTheme":"dark"})");

  ASSERT_TRUE(save("appTheme", R"("light")", R"({"":1765432100123})"));
  // The three saves in between did not count, so the version goes from 1 straight to 2.
  EXPECT_EQ(entity_version(), 2);
  EXPECT_EQ(row_text("value_json"), R"({"appTheme":"light"})");
  EXPECT_EQ(row_text("updated_at"), "2025-12-11T05:48:20.123+00:00");
  EXPECT_EQ(read_roaming_preferences(root_.state).value(), preference_json(R"({"appTheme":"light"})"));
}

TEST_F(db_roaming_preferences, a_leaf_clock_changes_only_that_leaf_of_a_reading_object) {
  ASSERT_TRUE(save("ebook", R"({"schemaVersion":2,"fontSize":18,"flow":"scrolled"})",
                   R"({"schemaVersion":10,"fontSize":10,"flow":10})"));
  ASSERT_TRUE(save("language", R"("en-US")", R"({"":11})"));
  // The value carries a new flow too, but only fontSize has a clock. So fontSize changes, as 20 is
  // newer than 10, and flow stays "scrolled".
  ASSERT_TRUE(save("ebook", R"({"schemaVersion":2,"fontSize":24,"flow":"paginated"})", R"({"fontSize":20})"));
  EXPECT_EQ(row_text("value_json"),
            R"({"ebook":{"flow":"scrolled","fontSize":24,"schemaVersion":2},"language":"en-US"})");
  // Each clock path is the exchange name of the field followed by the leaf, so ebook's fontSize is
  // kept as "ebookFontFamily.fontSize".
  EXPECT_EQ(row_text("field_versions_json"),
            R"({"ebookFontFamily.flow":10,"ebookFontFamily.fontSize":20,"ebookFontFamily.schemaVersion":10,)"
            R"("language":11})");
  // 20 is the largest clock in the row, ahead of 10 and 11, and gives the time 20 milliseconds
  // after 1970.
  EXPECT_EQ(row_text("updated_at"), "1970-01-01T00:00:00.020+00:00");
  EXPECT_EQ(entity_version(), 3);
}

TEST_F(db_roaming_preferences, refused_saves_leave_the_row_as_it_was) {
  ASSERT_TRUE(save("appTheme", R"("dark")", R"({"":1000})"));
  // The loop makes a path of 64 parts. The field in front of it makes 65, one more than a stored
  // document may have.
  std::string deep_key = "a";
  for (int i = 1; i < 64; ++i) deep_key += ".a";  // with the field's own level, one level too deep
  struct Case {
    const char* field;
    std::string value;
    std::string clocks;
    const char* error;
  };
  // A save takes the stored names in their exact spelling, so the exchange name "theme" and the
  // variant "AppTheme" are both refused. It is also stricter about clocks than the merge
  // functions: what those read as 0 is an error here, and so are 0 itself and negative numbers.
  const Case cases[] = {
      {"theme", R"("light")", R"({"":2000})", "该设置不允许漫游"},
      {"AppTheme", R"("light")", R"({"":2000})", "该设置不允许漫游"},
      {"appTheme", R"("light")", R"([2000])", "OPERATION_TIME_INVALID"},
      {"appTheme", R"("light")", R"({"":0})", "OPERATION_TIME_INVALID"},
      {"appTheme", R"("light")", R"({"":-5})", "OPERATION_TIME_INVALID"},
      {"appTheme", R"("light")", R"({"":1.5})", "OPERATION_TIME_INVALID"},
      {"appTheme", R"("light")", R"({"":"1"})", "OPERATION_TIME_INVALID"},
      {"appTheme", R"("light")", R"({"":9223372036854775808})", "OPERATION_TIME_INVALID"},
      // A clock the calendar cannot show as a time (about 292 million years).
      {"appTheme", R"("light")", R"({"":9223372036854775807})", "OPERATION_TIME_INVALID"},
      {"ebook", R"({"fontSize":20})", R"({"font size":2000})", "LOCAL_PREFERENCE_INVALID"},
      {"ebook", R"({"fontSize":20})", R"({"a..b":2000})", "LOCAL_PREFERENCE_INVALID"},
      {"ebook", R"({"fontSize":20})", R"({")" + deep_key + R"(":2000})", "LOCAL_PREFERENCE_INVALID"},
      {"ebook", R"({"x":")" + std::string(70'000, 'x') + R"("})", R"({"x":2000})", "漫游设置超过允许大小"},
  };
  for (const Case& c : cases) {
    auto saved = save(c.field, c.value, c.clocks);
    ASSERT_FALSE(saved) << c.field << " " << c.clocks.substr(0, 40);
    EXPECT_EQ(saved.error().detail(), c.error) << c.field << " " << c.clocks.substr(0, 40);
  }
  // Checked once after all the cases: any refused save that had written something would have
  // changed the value, the clocks or the version.
  EXPECT_EQ(row_text("value_json"), R"({"appTheme":"dark"})");
  EXPECT_EQ(row_text("field_versions_json"), R"({"theme":1000})");
  EXPECT_EQ(entity_version(), 1);
}

TEST_F(db_roaming_preferences, a_member_outside_the_eight_fields_goes_at_the_next_save) {
  store_raw(R"({"appTheme":"dark","legacy":1})", R"({"theme":5})");
  // The incoming clock 5 only equals the stored one, so "light" is not taken and "dark" stays. The
  // row is still written, because dropping the extra member changed the value.
  ASSERT_TRUE(save("appTheme", R"("light")", R"({"":5})"));  // the clock changes nothing, the ninth member goes
  EXPECT_EQ(row_text("value_json"), R"({"appTheme":"dark"})");
  EXPECT_EQ(entity_version(), 4);
  EXPECT_EQ(row_text("updated_at"), "1970-01-01T00:00:00.005+00:00");
}

TEST_F(db_roaming_preferences, an_unreadable_row_fails_reads_and_is_replaced_by_the_next_save) {
  store_raw("{not json", "{}");
  EXPECT_EQ(read_roaming_preferences(root_.state).error().detail(), "漫游设置缓存已损坏");
  // Initialisation does not treat the damaged row as missing; it reports the same error as a read
  // and overwrites nothing.
  EXPECT_EQ(import_local_preferences(root_.state, preference_json("{}")).error().detail(), "漫游设置缓存已损坏");
  // Even a save whose clocks change nothing rewrites the row, so the owner is never stuck.
  ASSERT_TRUE(save("appTheme", R"("dark")", R"({})"));
  // The damaged value starts again from {}, and without a clock "dark" does not apply, so the
  // stored result is empty.
  EXPECT_EQ(row_text("value_json"), "{}");
  EXPECT_EQ(entity_version(), 4);
  EXPECT_EQ(read_roaming_preferences(root_.state).value(), preference_json("{}"));

  // Unreadable versions (not JSON, or JSON with no place for a clock) start again from {}; the value stays.
  for (const char* versions : {"[1", "[1,2]", "\"x\""}) {
    store_raw(R"({"appTheme":"dark","language":"en-US"})", versions);
    // With the versions back at {} every stored clock counts as 0, so 7 is new enough for the
    // theme. The language has no incoming clock and must survive.
    ASSERT_TRUE(save("appTheme", R"("light")", R"({"":7})")) << versions;
    EXPECT_EQ(row_text("value_json"), R"({"appTheme":"light","language":"en-US"})") << versions;
    EXPECT_EQ(row_text("field_versions_json"), R"({"theme":7})") << versions;
  }
}

TEST_F(db_roaming_preferences, initialisation_stores_the_values_once) {
  EXPECT_EQ(import_local_preferences(root_.state, preference_json("[1]")).error().detail(), "漫游设置必须是对象");
  // The refusal comes before anything is written, so no empty row is left that would count as
  // already initialised.
  EXPECT_EQ(row_count(), 0);
  // With the 8 bytes around the letters this is 65,537 bytes, one over the limit.
  const std::string big = R"({"x":")" + std::string(65'529, 'x') + R"("})";
  EXPECT_EQ(import_local_preferences(root_.state, preference_json(big)).error().detail(), "漫游设置超过允许大小");

  // Unlike a save, initialisation keeps members outside the eight fields. It stores them in byte
  // order at every level, so "a" comes before "b" inside "unknown".
  const json::value values = preference_json(R"({"notesView":"works","appTheme":"dark","unknown":{"b":1,"a":2}})");
  EXPECT_EQ(import_local_preferences(root_.state, values).value(), values);
  EXPECT_EQ(row_text("value_json"), R"({"appTheme":"dark","notesView":"works","unknown":{"a":2,"b":1}})");
  // Imported values get no clocks, so the first save with a valid clock for a field replaces its
  // imported value.
  EXPECT_EQ(row_text("field_versions_json"), "{}");
  EXPECT_EQ(entity_version(), 1);
  // There is no clock to derive a time from, so the test only requires that the text parses as a
  // stored time.
  EXPECT_TRUE(parse_stored_time(row_text("updated_at")));

  // A second initialisation returns what is stored, whatever it is given.
  EXPECT_EQ(import_local_preferences(root_.state, preference_json(R"({"appTheme":"light"})")).value(), values);
  EXPECT_EQ(row_text("value_json"), R"({"appTheme":"dark","notesView":"works","unknown":{"a":2,"b":1}})");
}

TEST_F(db_roaming_preferences, an_active_account_has_a_document_of_its_own) {
  ASSERT_TRUE(save("appTheme", R"("dark")", R"({"":1000})"));
  {
    auto connection = db();
    ASSERT_TRUE(connection.execute(
        "INSERT INTO reader_account_cache (account_id, is_active, refreshed_at) VALUES ('acc-1', 1, 't')"));
  }
  // The account does not fall back to the local document: it has no row yet and reads as {},
  // although "dark" is stored for LOCAL.
  EXPECT_EQ(read_roaming_preferences(root_.state).value(), preference_json("{}"));
  ASSERT_TRUE(save("motion", R"("reduced")", R"({"":2000})"));
  // The owner key is "ACCOUNT:" followed by the account id, while the account_id column holds the
  // bare id.
  EXPECT_EQ(row_text("value_json", "ACCOUNT:acc-1"), R"({"motion":"reduced"})");
  EXPECT_EQ(row_text("field_versions_json", "ACCOUNT:acc-1"), R"({"motionEnabled":2000})");
  EXPECT_EQ(row_text("account_id", "ACCOUNT:acc-1"), "acc-1");
  EXPECT_EQ(row_text("value_json"), R"({"appTheme":"dark"})");  // the local document stays
}

TEST(db_roaming_preference_clock_time, clocks_read_as_milliseconds_since_1970) {
  // Whole seconds are written without a fraction, other times with three digits. Times before 1970
  // round down, so -1 is the last millisecond of 1969. Years above 9999 get a plus sign and years
  // below 0 a minus sign.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00+00:00"},
      {1000, "1970-01-01T00:00:01+00:00"},
      {1500, "1970-01-01T00:00:01.500+00:00"},
      {-1, "1969-12-31T23:59:59.999+00:00"},
      {951782400000, "2000-02-29T00:00:00+00:00"},
      {253402300799999, "9999-12-31T23:59:59.999+00:00"},
      {253402300800000, "+10000-01-01T00:00:00+00:00"},
      {-62167219200001, "-0001-12-31T23:59:59.999+00:00"},
  };
  for (const auto& [millis, text] : cases) EXPECT_EQ(field_clock_time_text(millis), text) << millis;
  // Within the range of the system clock the text is the one every other writer of times gives.
  const std::int64_t sample = 1765432100123;
  EXPECT_EQ(field_clock_time_text(sample),
            format_rfc3339_utc(SystemTime(std::chrono::milliseconds(sample))));
  EXPECT_TRUE(field_clock_time_text(8'210'298'412'799'999));  // the last day of year 262,143
  // One millisecond past the last representable day gives no text at all, rather than a wrapped or
  // clamped date.
  EXPECT_FALSE(field_clock_time_text(8'210'298'412'800'000));
  EXPECT_FALSE(field_clock_time_text(INT64_MAX));
  EXPECT_FALSE(field_clock_time_text(INT64_MIN));
}

}  // namespace
}  // namespace brelm
