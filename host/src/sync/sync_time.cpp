// Reading of stored time texts for comparisons in the sync store.
#include "sync/sync_time.hpp"

#include <string>

#include "platform/clock.hpp"

namespace brelm {

std::optional<std::int64_t> parse_timestamp_millis(std::string_view text) {
  if (auto t = parse_rfc3339(text)) return unix_millis(*t);
  std::string naive(text);
  for (char& c : naive)
    if (c == ' ') c = 'T';
  naive += "+08:00";
  if (auto t = parse_rfc3339(naive)) return unix_millis(*t);
  return std::nullopt;
}

}  // namespace brelm
