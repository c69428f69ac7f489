// The web processes' memory ceiling and the reader page's unresponsive watch (see page_ceiling.hpp).
#include "platform/page_ceiling.hpp"

namespace brelm {
namespace {

constexpr unsigned PRESSURE_LIMIT_MB = 1024;
constexpr unsigned CEILING_MB = 1536;
constexpr double POLL_SECONDS = 0.5;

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
  values.kill_threshold = static_cast<double>(CEILING_MB) / PRESSURE_LIMIT_MB;
  values.poll_interval_seconds = POLL_SECONDS;
  return values;
}

void UnresponsiveWatch::responsive_changed(bool responsive, Clock::time_point now) {
  if (responsive) silent_since_.reset();
  else if (!silent_since_) silent_since_ = now;
}

bool UnresponsiveWatch::due(Clock::time_point now) const {
  const auto past = [&](const std::optional<Clock::time_point>& since) { return since && now - *since >= bound_; };
  return past(silent_since_) || past(asked_at_);
}

}  // namespace brelm
