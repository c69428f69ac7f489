// The reader page's keep-or-replace decision and the spare page's restart back-off (see reader_page_policy.hpp).
#include "app/reader_page_policy.hpp"

#include <algorithm>

namespace brelm {

ReaderPageAfterClose reader_page_after_close(bool answered, bool refused_by_bounds,
                                              std::optional<std::uint64_t> process_bytes) {
  // A page that did not answer in time is still busy with its book; one that refused a section inflated it first.
  if (!answered || refused_by_bounds) return ReaderPageAfterClose::Replace;
  if (process_bytes && *process_bytes > HEAVY_READER_PAGE_BYTES) return ReaderPageAfterClose::Replace;
  return ReaderPageAfterClose::Keep;
}

std::chrono::milliseconds SpareRestartBackoff::after_death(Clock::time_point now) {
  if (last_death_ && now - *last_death_ > QUIET_RESET) deaths_ = 0;
  last_death_ = now;
  const int earlier = deaths_++;
  if (earlier == 0) return std::chrono::milliseconds(0);
  std::chrono::milliseconds wait = FIRST_WAIT;
  for (int i = 1; i < earlier && wait < LONGEST_WAIT; ++i) wait *= 2;
  return std::min(wait, LONGEST_WAIT);
}

}  // namespace brelm
