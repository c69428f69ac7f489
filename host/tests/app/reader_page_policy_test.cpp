// The reader page's keep-or-replace decision after its window closed, and the spare page's restart back-off.
#include <gtest/gtest.h>

#include "app/reader_page_policy.hpp"

namespace brelm {
namespace {

TEST(reader_page_policy, a_page_is_kept_unless_it_is_heavy_stuck_or_refused_a_section) {
  struct Case {
    bool answered;
    bool refused;
    std::optional<std::uint64_t> bytes;
    ReaderPageAfterClose expected;
  };
  const std::uint64_t light = std::uint64_t{150} << 20;
  const Case cases[] = {
      {true, false, light, ReaderPageAfterClose::Keep},
      {true, false, std::nullopt, ReaderPageAfterClose::Keep},  // not measurable: kept, as nothing says it is heavy
      {true, false, HEAVY_READER_PAGE_BYTES, ReaderPageAfterClose::Keep},
      {true, false, HEAVY_READER_PAGE_BYTES + 1, ReaderPageAfterClose::Replace},
      {true, true, light, ReaderPageAfterClose::Replace},
      {false, false, light, ReaderPageAfterClose::Replace},  // still busy with its book past the bound
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reader_page_after_close(c.answered, c.refused, c.bytes), c.expected)
        << c.answered << " " << c.refused << " " << (c.bytes ? *c.bytes : 0);
  }
}

TEST(reader_page_policy, a_spare_that_keeps_dying_waits_longer_each_time_and_the_count_restarts_after_quiet) {
  using namespace std::chrono_literals;
  SpareRestartBackoff backoff;
  auto now = SpareRestartBackoff::Clock::time_point{} + 1000s;
  std::vector<std::chrono::milliseconds> waits;
  for (int i = 0; i < 9; ++i) {
    waits.push_back(backoff.after_death(now));
    now += 1s;
  }
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{0ms, 1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 32000ms,
                                                           60000ms, 60000ms}));
  now += SpareRestartBackoff::QUIET_RESET + 1s;
  EXPECT_EQ(backoff.after_death(now), 0ms);
  EXPECT_EQ(backoff.after_death(now + 1s), 1000ms);
}

}  // namespace
}  // namespace brelm
