// RFC 3339 writing and reading, local dates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/clock.hpp"

namespace brelm {
namespace {

using namespace std::chrono;

// Takes UTC calendar fields and sums them as durations from 1970-01-01, so earlier dates give
// negative counts. Hours, minutes and seconds are not range-checked.
SystemTime at(int y, unsigned mo, unsigned d, int h, int mi, int s, long long ns = 0) {
  return SystemTime{sys_days{year{y} / mo / d}} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{ns};
}

TEST(clock, utc_form_uses_the_fewest_exact_fraction_digits) {
  // The fraction grows in groups of three digits: half a second is ".500", one nanosecond takes
  // nine digits, and a whole second has no point at all. The 1969 row lies one second before the
  // epoch, where the count is negative.
  const std::pair<SystemTime, const char*> cases[] = {
      {at(2026, 12, 15, 3, 24, 20), "2026-12-15T03:24:20+00:00"},
      {at(2026, 12, 15, 3, 24, 20, 500'000'000), "2026-12-15T03:24:20.500+00:00"},
      {at(2026, 12, 15, 3, 24, 20, 123'456'000), "2026-12-15T03:24:20.123456+00:00"},
      {at(2026, 12, 15, 3, 24, 20, 1), "2026-12-15T03:24:20.000000001+00:00"},
      {at(1969, 12, 31, 23, 59, 59), "1969-12-31T23:59:59+00:00"},
      {at(2024, 2, 29, 0, 0, 0), "2024-02-29T00:00:00+00:00"},
  };
  for (auto [t, text] : cases) {
    EXPECT_EQ(format_rfc3339_utc(t), text);
    EXPECT_EQ(parse_rfc3339(text), t) << text;
  }
}

TEST(clock, parses_offsets_and_refuses_bad_text) {
  auto base = at(2026, 1, 1, 0, 0, 0);
  // The offset is taken off the written time: 08:00 at +08:00 is midnight UTC, and 19:30 at -04:30
  // is 24:00, midnight of the next day.
  EXPECT_EQ(parse_rfc3339("2026-01-01T08:00:00+08:00"), base);
  EXPECT_EQ(parse_rfc3339("2025-12-31T19:30:00-04:30"), base);
  EXPECT_EQ(parse_rfc3339("2026-01-01t00:00:00z"), base);
  // The tenth digit lies below a nanosecond and is dropped rather than refused.
  EXPECT_EQ(parse_rfc3339("2026-01-01T00:00:00.1234567891Z"), base + nanoseconds{123'456'789});
  for (const char* bad : {"", "2026-01-01", "2026-01-01T00:00:00", "2026-02-30T00:00:00Z", "2026-01-01T24:00:00Z",
                          "2026-01-01T00:00:00+0800", "2026-01-01T00:00:00.Z", "2026-01-01T00:00:00Zjunk",
                          "26-01-01T00:00:00Z", "2026-01-01 00:00:00"}) {
    EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
  }
  // The stored form also takes a space and no offset, read as UTC; parse_rfc3339 refuses the same
  // text above.
  EXPECT_EQ(parse_stored_time("2026-01-01 00:00:00"), base);
  EXPECT_EQ(parse_stored_time("2026-01-01T00:00:00+00:00"), base);
}

TEST(clock, text_order_is_time_order_in_the_written_form) {
  // Compared as strings: "09" sorts before "10" only because the seconds are zero-padded.
  EXPECT_LT(format_rfc3339_utc(at(2026, 1, 1, 0, 0, 9)), format_rfc3339_utc(at(2026, 1, 1, 0, 0, 10)));
  auto now_text = now_rfc3339_utc();
  EXPECT_EQ(now_text.substr(now_text.size() - 6), "+00:00");
}

TEST(clock, local_date_and_offset_follow_the_time_zone) {
  const char* old = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  std::string saved = old ? old : "";
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  auto late = at(2026, 12, 14, 17, 30, 0);  // 01:30 on the 15th in Shanghai
  EXPECT_EQ(local_date(late), "2026-12-15");
  EXPECT_EQ(format_rfc3339_local(late), "2026-12-15T01:30:00+08:00");
  // TZ belongs to the whole process, so it is put back for later tests; a variable that was unset
  // is removed, not left empty.
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  EXPECT_EQ(unix_millis(at(1970, 1, 1, 0, 0, 1, 5'000'000)), 1005);
}

}  // namespace
}  // namespace brelm
