// How the sync store reads the time texts it finds in its rows: RFC 3339 with an offset, or, for texts written
// without one (older rows of a date, a space and a time of day), the same read as UTC+08:00.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brelm {

// Milliseconds since the Unix epoch, or none when the text holds no time.
std::optional<std::int64_t> parse_timestamp_millis(std::string_view text);

}  // namespace brelm
