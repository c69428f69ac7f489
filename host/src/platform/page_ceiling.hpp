// The second line behind the reader page's markup counters: the ceilings its web process lives under, enforced at
// the process. WebKit's memory-pressure handler ends a web process whose memory passes the ceiling; the host ends a
// reader page whose process stops answering for longer than the bound. Pure values and decisions; shell_gtk.cpp
// applies them to the web context and the views.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace brelm {

// How a window's web process ended, as the shell saw it; the page loaded again says which in our words.
enum class PageEnd {
  Crashed,       // ended on its own (a crash, a signal from outside)
  OverMemory,    // ended by WebKit's memory-pressure handler at the ceiling
  Unresponsive,  // ended by the host after it went without answering past the bound
};

// The mark a reader page loaded again after its book's process ended finds in its address: "interrupted=1" for a
// crash (the mark pages have always known), "interrupted=memory" and "interrupted=time" for the two ceilings.
std::string interrupted_query(PageEnd how);

struct MemoryPressureValues {
  unsigned memory_limit_mb = 0;  // the handler's yardstick; the thresholds are fractions of it
  double conservative_threshold = 0;
  double strict_threshold = 0;
  double kill_threshold = 0;  // 0 = never
  double poll_interval_seconds = 0;
};

// The values both windows' web processes run with (they share one web context).
//
// What WebKit holds against the limit is the process's footprint, which follows its anonymous memory (RssAnon: the
// heaps it wrote), not its resident size: a web process also maps some 165 MB of files (WebKit, its libraries,
// fonts), which VmRSS counts on top. Measured on this build with a reader page writing 180 to 190 MB a second, at
// a ceiling of 1,536 MB and a poll every 0.5 s: WebKit ended it 0.8 to 1.1 s after its anonymous memory crossed the
// ceiling, 140 to 180 MB past it, at 1,845 to 1,880 MB resident. A shorter poll gains little (0.25 s: 0.9 to
// 1.35 s), a longer one loses (1 s: 0.8 to 2.2 s, up to 2.1 GB resident), and WebKit's default of 30 s would let
// such a page run gigabytes past.
//
// The pressure limit and its two release thresholds are kept where they were (a page reading an ordinary book is
// never pressed, one holding a heavy book's leftovers gives them back); the kill threshold is a fraction of the
// same limit, above every legitimate page measured, which peaked at (resident / anonymous):
// - 821 / 654 MB an FB2 of 150,000 one-word paragraphs (1.2 MB);
// - 713 / 547 MB an FB2 of 20 MB nested 200 deep;
// - 1,437 / 1,270 MB an FB2 of 990 nested emphases around a 1 MB paragraph, the heaviest;
// - the library page at 100,000 books (bench/library_page.sh), 1,097 / 938 MB at its peak;
// - the library page given a 250 MB TXT book's content (bench/txt_open_memory.sh), 1,421 / 1,264 MB.
// 1,536 MB keeps 260 MB above the heaviest and leaves, for a page growing 200 MB a second, the growth until WebKit
// acts and the mapped files under 2 GB resident. The half-second poll is not free: the two idle pages spent 2.06 s of
// processor time a minute beside 0.19 s with WebKit's default poll, measured side by side (bench/page_ceiling.sh).
MemoryPressureValues web_process_memory_pressure();

// The longest a reader page may go without answering before the host ends its process. Every open and layout works
// in slices; a main thread held for 20 s is no book's legitimate work.
inline constexpr std::chrono::milliseconds UNRESPONSIVE_BOUND{20000};
// How often the host asks a shown reader page for a sign of life. WebKit checks a view's responsiveness when it sends
// the page input: a page that hangs in a window nobody touches stays "responsive" (here a page looping for a minute
// never left it, the host's questions waiting all along), so the host times its own question, a script of nothing.
inline constexpr std::chrono::milliseconds LIFE_SIGN_INTERVAL{1000};

// Watches one view: WebKit's is-web-process-responsive, and the host's own question, asked while the page is shown.
// Either one silent for the whole bound makes the page due to be ended.
class UnresponsiveWatch {
 public:
  using Clock = std::chrono::steady_clock;
  explicit UnresponsiveWatch(std::chrono::milliseconds bound) : bound_(bound) {}

  // WebKit's verdict changed; silence counts from its first "not responsive".
  void responsive_changed(bool responsive, Clock::time_point now);
  // Whether a question is due: none is outstanding (one unanswered question at a time).
  bool may_ask() const { return !asked_at_.has_value(); }
  void asked(Clock::time_point now) { asked_at_ = now; }
  void answered() { asked_at_.reset(); }
  // Whether the page should be ended now.
  bool due(Clock::time_point now) const;
  // The page's process was ended or replaced: what the old one did says nothing of the next one.
  void reset() {
    silent_since_.reset();
    asked_at_.reset();
  }

 private:
  std::chrono::milliseconds bound_;
  std::optional<Clock::time_point> silent_since_;
  std::optional<Clock::time_point> asked_at_;
};

}  // namespace brelm
