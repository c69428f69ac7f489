// The web processes' memory ceiling as WebKit will take it, the reader page's watch on its silence, and the marks a
// page loaded again after its process ended finds in its address.
#include <gtest/gtest.h>

#include <vector>

#include "platform/page_ceiling.hpp"

namespace brelm {
namespace {

using namespace std::chrono_literals;

// WebKit ignores a setting that breaks its order (conservative < strict < 1, strict < kill); its kill stays behind
// the host's watch, above both windows' ceilings, and its poll is no shorter than WebKit's own 30 s (each reads the
// process's whole smaps: a short one costs idle pages seconds).
TEST(page_ceiling, webkits_handler_keeps_its_order_and_stays_behind_both_windows_ceilings) {
  const MemoryPressureValues v = web_process_memory_pressure();
  EXPECT_GT(v.conservative_threshold, 0.0);
  EXPECT_LT(v.conservative_threshold, v.strict_threshold);
  EXPECT_LT(v.strict_threshold, 1.0);
  EXPECT_GT(v.kill_threshold, v.strict_threshold);
  EXPECT_GE(v.poll_interval_seconds, 30.0);
  const double kill_bytes = v.kill_threshold * v.memory_limit_mb * (1 << 20);
  EXPECT_GT(kill_bytes, static_cast<double>(page_memory_ceiling_bytes("reader")));
  EXPECT_GT(kill_bytes, static_cast<double>(page_memory_ceiling_bytes("main")));
}

TEST(page_ceiling, each_window_has_its_own_ceiling_above_its_heaviest_legitimate_page) {
  constexpr std::uint64_t MB = 1 << 20;
  const std::uint64_t reader = page_memory_ceiling_bytes("reader"), library = page_memory_ceiling_bytes("main");
  EXPECT_GE(reader, 1437 * MB + 256 * MB);  // the heaviest book measured, with room
  EXPECT_LE(reader, 2048 * MB - 192 * MB);  // room under 2 GB for a fast page's growth between two reads
  EXPECT_GE(library, 978 * MB + 1024 * MB);  // the largest library's page at its peak, with room
}

// As often as a page writing 4 GB a second could cross the ceiling, and at least once a second however far under.
TEST(page_ceiling, the_watch_reads_a_process_more_often_as_it_nears_its_ceiling) {
  constexpr std::uint64_t MB = 1 << 20;
  const std::pair<std::uint64_t, long long> cases[] = {
      {0, 10}, {20 * MB, 10}, {200 * MB, 48}, {400 * MB, 97}, {1500 * MB, 366}, {5000 * MB, 1000}, {~0ull, 1000}};
  for (const auto& [headroom, ms] : cases) {
    EXPECT_EQ(memory_sample_interval(headroom).count(), ms) << headroom / MB << " MB under";
  }
}

TEST(page_ceiling, a_page_is_due_once_a_question_or_webkits_verdict_stays_unanswered_for_the_bound) {
  using Clock = UnresponsiveWatch::Clock;
  const Clock::time_point t0{};
  enum Step { Ask, Answer, Silent, Responsive, Reset, Stir };
  struct Case {
    const char* name;
    std::vector<std::pair<std::chrono::milliseconds, Step>> steps;
    std::chrono::milliseconds checked_at;
    bool due;
  };
  const Case cases[] = {
      {"answered questions", {{0ms, Stir}, {0ms, Ask}, {100ms, Answer}, {5100ms, Ask}, {5200ms, Answer}}, 30s, false},
      {"a question unanswered just short of the bound", {{1s, Ask}}, 20999ms, false},
      {"a question unanswered for the bound", {{1s, Ask}}, 21s, true},
      {"webkit's silence for the bound", {{0ms, Silent}}, 20s, true},
      {"webkit's silence ended by an answer", {{0ms, Silent}, {5s, Responsive}}, 30s, false},
      // A second verdict while silent does not start the count again.
      {"webkit's silence reported twice", {{0ms, Silent}, {15s, Silent}}, 20s, true},
      // WebKit's "responsive" says nothing of the host's own question, which the page has not answered.
      {"webkit responsive while a question waits", {{0ms, Ask}, {1s, Silent}, {2s, Responsive}}, 20s, true},
      {"a replaced process", {{0ms, Ask}, {0ms, Silent}, {19s, Reset}}, 25s, false},
  };
  for (const auto& c : cases) {
    UnresponsiveWatch watch(20s);
    for (const auto& [at, step] : c.steps) {
      switch (step) {
        case Ask:
          ASSERT_TRUE(watch.may_ask(t0 + at)) << c.name;
          watch.asked(t0 + at);
          break;
        case Answer:
          watch.answered(t0 + at);
          break;
        case Silent:
          watch.responsive_changed(false, t0 + at);
          break;
        case Responsive:
          watch.responsive_changed(true, t0 + at);
          break;
        case Reset:
          watch.reset();
          break;
        case Stir:
          watch.stirred(t0 + at);
          break;
      }
    }
    EXPECT_EQ(watch.due(t0 + c.checked_at), c.due) << c.name;
  }
}

// Every LIFE_SIGN_INTERVAL for LIFE_SIGN_BUSY_SPAN after the page was stirred, every QUIET_LIFE_SIGN_INTERVAL after.
TEST(page_ceiling, one_question_at_a_time_and_the_next_an_interval_after_its_answer) {
  const UnresponsiveWatch::Clock::time_point t0{};
  UnresponsiveWatch watch(20s);
  watch.stirred(t0);
  EXPECT_TRUE(watch.may_ask(t0));
  watch.asked(t0);
  EXPECT_FALSE(watch.may_ask(t0 + 30s));
  watch.answered(t0 + 100ms);
  EXPECT_FALSE(watch.may_ask(t0 + 100ms + LIFE_SIGN_INTERVAL - 1ms));
  EXPECT_TRUE(watch.may_ask(t0 + 100ms + LIFE_SIGN_INTERVAL));
  watch.reset();
  EXPECT_TRUE(watch.may_ask(t0 + 200ms));

  // Left alone: answered just after the busy span, the next question waits the quiet interval; a stir brings the
  // short one back at once.
  const auto alone = t0 + LIFE_SIGN_BUSY_SPAN;
  watch.asked(alone);
  watch.answered(alone);
  EXPECT_FALSE(watch.may_ask(alone + LIFE_SIGN_INTERVAL));
  EXPECT_FALSE(watch.may_ask(alone + QUIET_LIFE_SIGN_INTERVAL - 1ms));
  EXPECT_TRUE(watch.may_ask(alone + QUIET_LIFE_SIGN_INTERVAL));
  watch.stirred(alone + 1s);
  EXPECT_TRUE(watch.may_ask(alone + LIFE_SIGN_INTERVAL));
  EXPECT_LE(QUIET_LIFE_SIGN_INTERVAL, UNRESPONSIVE_BOUND);
}

TEST(page_ceiling, each_end_gives_its_own_mark_and_a_crash_keeps_the_old_one) {
  EXPECT_EQ(interrupted_query(PageEnd::Crashed), "interrupted=1");
  EXPECT_EQ(interrupted_query(PageEnd::OverMemory), "interrupted=memory");
  EXPECT_EQ(interrupted_query(PageEnd::Unresponsive), "interrupted=time");
}

}  // namespace
}  // namespace brelm
