// The web processes' memory ceiling and the reader page's unresponsive watch (see page_ceiling.hpp).
#include "platform/page_ceiling.hpp"

#include <algorithm>

#include "config/app_config.hpp"

namespace brelm {
namespace {

constexpr unsigned PRESSURE_LIMIT_MB = 1024;
constexpr std::uint64_t MIB = 1ull << 20;
constexpr std::uint64_t READER_CEILING_MB = 1792;
constexpr std::uint64_t LIBRARY_CEILING_MB = 2048;
constexpr std::uint64_t NETWORK_CEILING_MB = 2048;
// WebKit's kill, as a fraction of its limit: at a footprint no window's ceiling lets a process reach (the footprint
// follows the anonymous memory, which is less than the resident).
constexpr double PRESSURE_KILL_MB = 3328;

}  // namespace

std::string interrupted_query(PageEnd how) {
  switch (how) {
    case PageEnd::OverMemory:
      return "interrupted=memory";
    case PageEnd::Unresponsive:
      return "interrupted=time";
    case PageEnd::Crashed:
      break;
  }
  return "interrupted=1";
}

MemoryPressureValues web_process_memory_pressure() {
  MemoryPressureValues values;
  values.memory_limit_mb = PRESSURE_LIMIT_MB;
  values.conservative_threshold = 0.33;
  values.strict_threshold = 0.5;
  // WebKit takes the kill threshold as a fraction of the limit, and refuses one at or below the strict threshold.
  values.kill_threshold = PRESSURE_KILL_MB / PRESSURE_LIMIT_MB;
  values.poll_interval_seconds = 60;
  return values;
}

std::uint64_t page_memory_ceiling_bytes(std::string_view window_label) {
  if (window_label == NETWORK_PROCESS_LABEL) return NETWORK_CEILING_MB * MIB;
  return (window_label == READER_WINDOW_LABEL ? READER_CEILING_MB : LIBRARY_CEILING_MB) * MIB;
}

std::chrono::milliseconds memory_sample_interval(std::uint64_t headroom_bytes) {
  constexpr std::chrono::milliseconds shortest{10}, longest = LONGEST_MEMORY_SAMPLE_INTERVAL;
  const std::uint64_t ms = headroom_bytes / (FASTEST_GROWTH_BYTES_PER_S / 1000);
  return std::clamp(std::chrono::milliseconds(static_cast<long long>(std::min<std::uint64_t>(ms, longest.count()))),
                    shortest, longest);
}

void UnresponsiveWatch::responsive_changed(bool responsive, Clock::time_point now) {
  if (responsive) silent_since_.reset();
  else if (!silent_since_) silent_since_ = now;
}

bool UnresponsiveWatch::may_ask(Clock::time_point now) const {
  const bool left_alone = !stirred_at_ || now - *stirred_at_ >= LIFE_SIGN_BUSY_SPAN;
  const auto interval = left_alone ? QUIET_LIFE_SIGN_INTERVAL : LIFE_SIGN_INTERVAL;
  return !asked_at_ && (!answered_at_ || now - *answered_at_ >= interval);
}

bool UnresponsiveWatch::due(Clock::time_point now) const {
  const auto past = [&](const std::optional<Clock::time_point>& since) { return since && now - *since >= bound_; };
  return past(silent_since_) || past(asked_at_);
}

}  // namespace brelm
