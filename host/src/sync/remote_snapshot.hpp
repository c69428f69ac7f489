// Reading the values a remote snapshot holds the way every sync store reader does: non-blank texts, integers that
// fit, the snapshot's occurrence time (integer milliseconds or a time text), the stored key of an activity date,
// and the one comparison of a local time with a remote snapshot that decides which side is newer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace brelm {

// The member's text when it is a JSON string with something left after white space is trimmed (kept untrimmed).
std::optional<std::string> snapshot_text(const boost::json::value& snapshot, std::string_view key);
// The member as a signed 64-bit integer; none when absent, fractional, of another type or out of range.
std::optional<std::int64_t> snapshot_integer(const boost::json::value& snapshot, std::string_view key);
// True only for the JSON literal true.
bool snapshot_flag(const boost::json::value& snapshot, std::string_view key);

// The first of "metadataOccurredAt", "occurredAt", "readerUpdatedAt" that yields a time: an integer of
// milliseconds since the epoch, or a time text (RFC 3339, or a naive date and time read as UTC+08:00).
std::optional<std::int64_t> remote_occurred_at_millis(const boost::json::value& snapshot);
// That instant as the host writes times; "1970-01-01T00:00:00Z" when the snapshot gives none.
std::string remote_occurred_at_text(const boost::json::value& snapshot);

// "1970-01-01" becomes "LEGACY_UNDATED", the key of activity recorded before days were kept; any other text stays.
std::string activity_date_key(std::string_view activity_date);

// Whether a local change at `local_time` is newer than the remote snapshot: the local time must read and lie
// after the epoch; the remote side wins when its own time is positive and not earlier (a tie goes remote).
bool is_local_newer_than_remote(const std::optional<std::string>& local_time, const boost::json::value& snapshot);

}  // namespace brelm
