// Times as the system writes and reads them: RFC 3339 texts (UTC with "+00:00", or with the local offset), local
// dates "%Y-%m-%d", and SQLite's CURRENT_TIMESTAMP form that rows written inside migrations carry.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace brelm {

using SystemTime = std::chrono::sys_time<std::chrono::nanoseconds>;

SystemTime now();

// "2026-12-15T03:24:20+00:00", with 3, 6 or 9 fractional digits only when needed to show the value exactly (the
// fewest that do). One form for every time the host writes, so text order is time order.
std::string format_rfc3339_utc(SystemTime t);
std::string now_rfc3339_utc();
// The same form with the local time zone's offset at that instant ("+08:00").
std::string format_rfc3339_local(SystemTime t);

// An RFC 3339 date-time with "Z" or a numeric offset ("T", "t" or a blank between date and time; any number of
// fractional digits, kept to nanoseconds). None for anything else, including out-of-range fields.
std::optional<SystemTime> parse_rfc3339(std::string_view text);
// RFC 3339, or SQLite's "YYYY-MM-DD HH:MM:SS[.fff]" read as UTC.
std::optional<SystemTime> parse_stored_time(std::string_view text);

// The local date and time of an instant to the minute, "%Y-%m-%d %H:%M", as a person reads a clock.
std::string format_local_minute(SystemTime t);
// The local calendar date of an instant, "%Y-%m-%d".
std::string local_date(SystemTime t);
// The local time zone's offset from UTC at that instant (east positive), as the zone rules give it then.
std::chrono::seconds local_utc_offset(SystemTime t);
// Milliseconds since 1970 (negative before).
std::int64_t unix_millis(SystemTime t);

}  // namespace brelm
