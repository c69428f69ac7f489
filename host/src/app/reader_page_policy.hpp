// What becomes of the reader window's page: kept loaded while its window is hidden, replaced by a fresh page after a
// heavy book, and started again with a growing wait when a spare page (one holding no book) keeps dying. Pure
// decisions on what the shell reports; ShellApp carries them out.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace brelm {

// A reader page whose web process holds more than this (private memory) as its book closes is replaced by a fresh
// one, which costs nothing the reader sees (it loads in the background) and brings the app back to its idle memory.
// Measured in the test build: the page loaded ahead with no book about 70 MiB; as books closed one after another on
// it, 93 MiB after a 5 MB TXT, 137 MiB after a 5 MB PDF, 271 MiB after a 4 MB MOBI. So the larger Kindle books, and a
// page that has grown over a run of books, count as heavy.
inline constexpr std::uint64_t HEAVY_READER_PAGE_BYTES = std::uint64_t{160} << 20;
// How long a closing window's page may take to save before it is ended anyway.
inline constexpr std::chrono::milliseconds PAGE_FLUSH_BOUND{3000};
// The library window tells the host of its first paint; the reader page starts then, or after this at the latest.
inline constexpr std::chrono::milliseconds READER_PRELOAD_BOUND{10000};

enum class ReaderPageAfterClose { Keep, Replace };

// `answered`: the page saved within its bound; `refused_by_bounds`: it refused a section of a book by the section
// bounds since it started; `process_bytes`: its web process's private memory, when known.
ReaderPageAfterClose reader_page_after_close(bool answered, bool refused_by_bounds,
                                              std::optional<std::uint64_t> process_bytes);

// The wait before a spare page is started again after its process died: none for the first death, then 1 s, 2 s,
// 4 s, ... up to a minute. A death long after the previous one starts the count again.
class SpareRestartBackoff {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds FIRST_WAIT{1000};
  static constexpr std::chrono::milliseconds LONGEST_WAIT{60000};
  static constexpr std::chrono::seconds QUIET_RESET{120};

  std::chrono::milliseconds after_death(Clock::time_point now);

 private:
  int deaths_ = 0;
  std::optional<Clock::time_point> last_death_;
};

}  // namespace brelm
