// The web processes' memory ceiling as WebKit will take it, the reader page's watch on its silence, and the marks a
// page loaded again after its process ended finds in its address.
#include <gtest/gtest.h>

#include <vector>

#include "platform/page_ceiling.hpp"

namespace brelm {
namespace {

using namespace std::chrono_literals;

// WebKit ignores a setting that breaks its order (conservative < strict < 1, strict < kill): a ceiling that slipped
// under the strict threshold would leave the processes without one.
TEST(page_ceiling, the_memory_values_keep_webkits_order_and_the_ceiling_sits_between_the_heaviest_page_and_2_gb) {
  const MemoryPressureValues v = web_process_memory_pressure();
  EXPECT_GT(v.conservative_threshold, 0.0);
  EXPECT_LT(v.conservative_threshold, v.strict_threshold);
  EXPECT_LT(v.strict_threshold, 1.0);
  EXPECT_GT(v.kill_threshold, v.strict_threshold);
  EXPECT_GT(v.poll_interval_seconds, 0.0);
  EXPECT_LT(v.poll_interval_seconds, 30.0);  // WebKit's default, at which a fast page runs gigabytes past
  const double ceiling_mb = v.kill_threshold * v.memory_limit_mb;
  EXPECT_GE(ceiling_mb, 1400.0);  // above the heaviest legitimate reader page measured (1,270 MB anonymous)
  EXPECT_LE(ceiling_mb, 1600.0);  // room for a fast page's growth until WebKit acts, and the mapped files, under 2 GB
}

TEST(page_ceiling, a_page_is_due_once_a_question_or_webkits_verdict_stays_unanswered_for_the_bound) {
  using Clock = UnresponsiveWatch::Clock;
  const Clock::time_point t0{};
  enum Step { Ask, Answer, Silent, Responsive, Reset };
  struct Case {
    const char* name;
    std::vector<std::pair<std::chrono::milliseconds, Step>> steps;
    std::chrono::milliseconds checked_at;
    bool due;
  };
  const Case cases[] = {
      {"answered questions", {{0ms, Ask}, {100ms, Answer}, {1000ms, Ask}, {1100ms, Answer}}, 30s, false},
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
          ASSERT_TRUE(watch.may_ask()) << c.name;
          watch.asked(t0 + at);
          break;
        case Answer:
          watch.answered();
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
      }
    }
    EXPECT_EQ(watch.due(t0 + c.checked_at), c.due) << c.name;
  }
}

TEST(page_ceiling, one_question_at_a_time) {
  UnresponsiveWatch watch(20s);
  watch.asked(UnresponsiveWatch::Clock::time_point{});
  EXPECT_FALSE(watch.may_ask());
  watch.answered();
  EXPECT_TRUE(watch.may_ask());
}

TEST(page_ceiling, each_end_gives_its_own_mark_and_a_crash_keeps_the_old_one) {
  EXPECT_EQ(interrupted_query(PageEnd::Crashed), "interrupted=1");
  EXPECT_EQ(interrupted_query(PageEnd::OverMemory), "interrupted=memory");
  EXPECT_EQ(interrupted_query(PageEnd::Unresponsive), "interrupted=time");
}

}  // namespace
}  // namespace brelm
