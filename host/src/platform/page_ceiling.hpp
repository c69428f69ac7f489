// The second line behind the reader page's markup counters: the ceilings each web process lives under, enforced
// from outside it. The host ends a web process whose resident memory passes its window's ceiling, and a reader page
// whose process stops answering for longer than the bound. Pure values and decisions; the GTK shell and the memory
// watch apply them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brelm {

// How a window's web process ended, as the shell saw it; the page loaded again says which in our words.
enum class PageEnd {
  Crashed,       // ended on its own (a crash, a signal from outside)
  OverMemory,    // ended at its memory ceiling (by the host's watch, or by WebKit's handler behind it)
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
  // 0 = WebKit's own (30 s).
  double poll_interval_seconds = 0;
};

// The values both windows' web processes run with (they share one web context). WebKit's handler is no ceiling:
// it checks on the web process's own main thread, so a page holding that thread in one long task passes any limit
// until the task returns (3 GB in one task grew to 3,192 MB resident, ended 15 s later). It stays for what it does
// well, giving back caches once a page holds a heavy book's leftovers, polled once a minute. Each poll reads the
// process's whole smaps, some 25 ms of processor time in an idle page: WebKit's own 30 s cost the two idle pages
// 0.1 s a minute, a fifth of what the whole idle app may spend, and a 0.5 s poll 1.23 s a minute with the library
// showing beside 0.22 s, and 2.12 s beside 0.40 with a book open (bench/idle_cpu.sh). Its kill threshold sits above
// both windows' ceilings, a second line for a process the host's watch could not name.
MemoryPressureValues web_process_memory_pressure();

// The resident memory (VmRSS) past which the host ends a window's web process, read from /proc on a thread of its
// own (page_memory_watch.hpp), whatever the page's main thread is doing. Each window has its own, chosen from what
// its legitimate work was measured to reach at its peak (resident):
// - reader: 997 to 1,004 MB a 250 MB TXT (bench/txt_reader_open.sh), the heaviest book measured; 1,437 MB an FB2 of
//   990 nested emphases before the page's counters took it apart (327 MB now); a whole-book search adds what it keeps
//   of its hits. 1,792 MB keeps 350 MB above the heaviest page ever measured and 256 MB under the aim of 2 GB, which
//   the watch's sampling (below) holds: a page writing 2.3 to 2.8 GB a second in one task was ended 19 to 24 MB
//   past it, one paced at 1.4 GB a second 12 to 19 MB past it, 2 to 9 ms after crossing it (bench/page_ceiling.sh).
// - library: the page of the largest library, now that its listing arrives in pages and its items are kept across
//   reloads: 519 MB resident at 250,000 books after the listing, 558 to 628 MB at the peak of a reload after a
//   change and some 950 MB when a change of more than 500 books sends the whole listing again (bench/library_page.sh;
//   1,971 to 2,560 MB while the listing came as one answer). It lays out no book, so its
//   ceiling guards against a runaway only and sits more than 1 GB above that: 2,048 MB.
// - network: WebKit's network process, shared by both windows, holds what their pages keep as blobs (a book's
//   pictures and sheets, a note's shared picture): 61 MB resident while a 250 MB TXT opened (bench/txt_reader_open.sh),
//   an EPUB's blobs its resources' size; a page making blobs without end grew it past 3 GB, watched by nobody. 2,048 MB,
//   as the library's, is far past any book's. Past its ceiling it is ended (WebKit starts another at the next need)
//   and with it the reader window's page, whose blobs were there, loaded again with the memory mark: the library
//   page keeps none a reader could miss.
inline constexpr std::string_view NETWORK_PROCESS_LABEL = "network";
std::uint64_t page_memory_ceiling_bytes(std::string_view window_label);

// How long the watch may wait before it reads a process again, given how far under its ceiling it was: the time
// a page writing FASTEST_GROWTH_BYTES_PER_S would need to reach it, between 10 ms and 1 s. No page can pass its
// ceiling between two reads, however idle it was at the first: an idle reader page some 1.5 GB under its ceiling
// is read every 370 ms or so (microseconds each), and one that nears it as often as it could cross.
inline constexpr std::uint64_t FASTEST_GROWTH_BYTES_PER_S = 4ull << 30;
inline constexpr std::chrono::milliseconds LONGEST_MEMORY_SAMPLE_INTERVAL{1000};
std::chrono::milliseconds memory_sample_interval(std::uint64_t headroom_bytes);

// The longest a reader page may go without answering before the host ends its process. Every open and layout works
// in slices; a main thread held for 20 s is no book's legitimate work.
inline constexpr std::chrono::milliseconds UNRESPONSIVE_BOUND{20000};
// How often the host asks a shown reader page for a sign of life. WebKit checks a view's responsiveness when it sends
// the page input: a page that hangs in a window nobody touches stays "responsive" (here a page looping for a minute
// never left it, the host's questions waiting all along), so the host times its own question, a script of nothing.
// Each question wakes the page's process. It is asked every 5 s for a minute after it was last given something to
// do (its load, an event from the host, the reader's touch), when a hang is likeliest, and every 15 s once it has
// been left alone that long: a page that hangs just after an answer is ended at most 5 s, or when left alone 15 s,
// past the bound.
inline constexpr std::chrono::milliseconds LIFE_SIGN_INTERVAL{5000};
inline constexpr std::chrono::milliseconds QUIET_LIFE_SIGN_INTERVAL{15000};
inline constexpr std::chrono::milliseconds LIFE_SIGN_BUSY_SPAN{60000};
// How often the host looks whether a question is due or one has waited past the bound: the host's own timer alone.
inline constexpr std::chrono::milliseconds SILENCE_CHECK_INTERVAL{1000};

// Watches one view: WebKit's is-web-process-responsive, and the host's own question, asked while the page is shown.
// Either one silent for the whole bound makes the page due to be ended.
class UnresponsiveWatch {
 public:
  using Clock = std::chrono::steady_clock;
  explicit UnresponsiveWatch(std::chrono::milliseconds bound) : bound_(bound) {}

  // WebKit's verdict changed; silence counts from its first "not responsive".
  void responsive_changed(bool responsive, Clock::time_point now);
  // The page was given something to do.
  void stirred(Clock::time_point now) { stirred_at_ = now; }
  // Whether a question is due: none is outstanding (one unanswered question at a time) and the last answer came
  // LIFE_SIGN_INTERVAL ago or more (QUIET_LIFE_SIGN_INTERVAL once the page has been left alone).
  bool may_ask(Clock::time_point now) const;
  void asked(Clock::time_point now) { asked_at_ = now; }
  void answered(Clock::time_point now) {
    asked_at_.reset();
    answered_at_ = now;
  }
  // Whether the page should be ended now.
  bool due(Clock::time_point now) const;
  // The page's process was ended or replaced: what the old one did says nothing of the next one.
  void reset() {
    silent_since_.reset();
    asked_at_.reset();
    answered_at_.reset();
  }

 private:
  std::optional<Clock::time_point> stirred_at_;
  std::chrono::milliseconds bound_;
  std::optional<Clock::time_point> silent_since_;
  std::optional<Clock::time_point> asked_at_;
  std::optional<Clock::time_point> answered_at_;
};

}  // namespace brelm
