/*
 * Turns nanosecond UTC instants into RFC 3339 or local clock text, and reads such text back. The
 * RFC 3339 writers share one formatter, which shifts the instant by an offset and prints that same
 * offset, so the text still names the original instant. Local output asks the C library for the
 * zone's offset at the instant given, so summer and winter times differ as the zone rules say.
 * Both parsers run a cursor over date and time first and differ in what may follow: a zone, or the
 * end of the text.
 */
#include "platform/clock.hpp"

#include <cstdio>
#include <ctime>

namespace brelm {
namespace {

using namespace std::chrono;

std::string two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

// The sign is taken off before the division, so -12600 s gives "-03:30" with no minus inside the
// fields.
std::string offset_text(seconds offset) {
  long s = static_cast<long>(offset.count());
  char sign = s < 0 ? '-' : '+';
  if (s < 0) s = -s;
  return std::string(1, sign) + two(static_cast<int>(s / 3600)) + ":" + two(static_cast<int>((s / 60) % 60));
}

// Civil date-time of `t` shifted by `offset`, with the fewest exact fractional digits (0, 3, 6 or 9).
std::string format_with_offset(SystemTime t, seconds offset) {
  auto shifted = t + offset;
  // Rounds toward the past, so the time of day is never negative: one second before 1970 is
  // 1969-12-31 at 23:59:59.
  auto day = floor<days>(shifted);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> hms{shifted - day};
  char b[64];
  std::snprintf(b, sizeof b, "%04d-%02u-%02uT%02ld:%02ld:%02ld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                static_cast<long>(hms.seconds().count()));
  std::string out = b;
  long long ns = hms.subseconds().count();
  if (ns != 0) {
    char f[16];
    // The coarsest unit that divides exactly wins: 120000000 ns prints ".120", 1500000 ns prints
    // ".001500".
    if (ns % 1'000'000 == 0) std::snprintf(f, sizeof f, ".%03lld", ns / 1'000'000);
    else if (ns % 1'000 == 0) std::snprintf(f, sizeof f, ".%06lld", ns / 1'000);
    else std::snprintf(f, sizeof f, ".%09lld", ns);
    out += f;
  }
  return out + offset_text(offset);
}

seconds local_offset_at(SystemTime t) {
  std::time_t tt = system_clock::to_time_t(time_point_cast<system_clock::duration>(t));
  std::tm local{};
  localtime_r(&tt, &local);
  return seconds(local.tm_gmtoff);
}

struct Cursor {
  std::string_view s;
  std::size_t i = 0;
  // Takes exactly `n` digits. The cursor moves only on success; on failure `out` may hold a
  // partial number.
  bool digits(int n, int& out) {
    if (i + static_cast<std::size_t>(n) > s.size()) return false;
    out = 0;
    for (int k = 0; k < n; ++k) {
      char c = s[i + static_cast<std::size_t>(k)];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    i += static_cast<std::size_t>(n);
    return true;
  }
  // Consumes `c` only on a match, so alternatives can be chained with ||.
  bool lit(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool done() const { return i == s.size(); }
};

// Date, separator, time and optional fraction; leaves the cursor at the zone.
std::optional<SystemTime> parse_local_part(Cursor& c) {
  int y, mo, d, h, mi, se;
  // The fields start unset; each chain returns at its first failure, before any of them is used.
  if (!c.digits(4, y) || !c.lit('-') || !c.digits(2, mo) || !c.lit('-') || !c.digits(2, d)) return std::nullopt;
  if (!(c.lit('T') || c.lit('t') || c.lit(' '))) return std::nullopt;
  if (!c.digits(2, h) || !c.lit(':') || !c.digits(2, mi) || !c.lit(':') || !c.digits(2, se)) return std::nullopt;
  long long frac = 0;
  if (c.lit('.')) {
    int n = 0;
    while (c.i < c.s.size() && c.s[c.i] >= '0' && c.s[c.i] <= '9') {
      // Digits past the ninth are consumed but cut off, not rounded.
      if (n < 9) {
        frac = frac * 10 + (c.s[c.i] - '0');
        ++n;
      }
      ++c.i;
    }
    if (n == 0) return std::nullopt;
    // Scales to nanoseconds: ".5" is read as 5, then becomes 500000000.
    for (; n < 9; ++n) frac *= 10;
  }
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Seconds up to 60 admit a leap second, which is read as the next second.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
  return SystemTime{sys_days{ymd}} + hours{h} + minutes{mi} + seconds{se} + nanoseconds{frac};
}

}  // namespace

SystemTime now() { return time_point_cast<nanoseconds>(system_clock::now()); }

std::string format_rfc3339_utc(SystemTime t) { return format_with_offset(t, seconds{0}); }

std::string now_rfc3339_utc() { return format_rfc3339_utc(now()); }

std::string format_rfc3339_local(SystemTime t) { return format_with_offset(t, local_offset_at(t)); }

std::optional<SystemTime> parse_rfc3339(std::string_view text) {
  Cursor c{text};
  auto t = parse_local_part(c);
  if (!t) return std::nullopt;
  if (c.lit('Z') || c.lit('z')) return c.done() ? t : std::nullopt;
  bool negative = false;
  if (c.lit('-')) negative = true;
  else if (!c.lit('+')) return std::nullopt;
  int oh, om;
  if (!c.digits(2, oh) || !c.lit(':') || !c.digits(2, om) || !c.done() || oh > 23 || om > 59) return std::nullopt;
  auto offset = hours{oh} + minutes{om};
  // The text shows local time, so UTC is that time minus the offset: 11:24+08:00 is 03:24 UTC, and
  // 22:24-05:00 is 03:24 the next day.
  return negative ? *t + offset : *t - offset;
}

std::optional<SystemTime> parse_stored_time(std::string_view text) {
  if (auto t = parse_rfc3339(text)) return t;
  // Text without a zone fails the first parse, so a fresh cursor starts again from the beginning,
  // and nothing may follow the seconds or fraction.
  Cursor c{text};
  auto t = parse_local_part(c);
  if (!t || !c.done()) return std::nullopt;
  return t;
}

std::chrono::seconds local_utc_offset(SystemTime t) { return local_offset_at(t); }

namespace {
std::string clock_local_text(SystemTime t, const char* format) {
  // Floored first, so that half a second before 1970 counts as 23:59:59 and not as midnight.
  std::time_t tt = system_clock::to_time_t(time_point_cast<system_clock::duration>(floor<seconds>(t)));
  std::tm local{};
  localtime_r(&tt, &local);
  char b[32];
  std::strftime(b, sizeof b, format, &local);
  return b;
}
}  // namespace

std::string local_date(SystemTime t) { return clock_local_text(t, "%Y-%m-%d"); }

std::string format_local_minute(SystemTime t) { return clock_local_text(t, "%Y-%m-%d %H:%M"); }

// Floored as well: one nanosecond before 1970 gives -1, not 0.
std::int64_t unix_millis(SystemTime t) { return floor<milliseconds>(t).time_since_epoch().count(); }

}  // namespace brelm
