// The host's watch on its web processes' memory: a small thread of its own reads each watched process's resident
// size from /proc and ends the process the moment it passes its ceiling. It runs beside the GTK main loop, not on
// it, so neither a page holding its own main thread in one task nor a host busy on its own loop delays the end.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brelm {

class PageMemoryWatch {
 public:
  // Called on the watch's thread, once per process it ended, after the process was sent its end.
  using EndedFn = std::function<void(const std::string& label, std::uint64_t resident_bytes)>;

  explicit PageMemoryWatch(EndedFn on_end);
  ~PageMemoryWatch();
  PageMemoryWatch(const PageMemoryWatch&) = delete;
  PageMemoryWatch& operator=(const PageMemoryWatch&) = delete;

  // Watches the process `pid` (started at `start_ticks` clock ticks after boot) for the window `label` until it
  // ends; a process that is gone, or whose pid names another process by now, is not watched. A window's earlier
  // process stays watched until it is gone: one still busy with a heavy book is ended at its ceiling all the same.
  void watch(const std::string& label, pid_t pid, std::uint64_t start_ticks, std::uint64_t ceiling_bytes);
  // Ends a watched process as if it had passed its ceiling (take_ended then answers true for it); false when the
  // process is not watched (gone, or never named).
  bool end(pid_t pid, std::uint64_t start_ticks);
  // Whether this watch ended the process; answers true once per ended process.
  bool take_ended(pid_t pid, std::uint64_t start_ticks);

 private:
  struct Watched;
  void run();
  // One pass over the watched processes; answers how long to wait before the next.
  std::chrono::milliseconds sample(std::vector<std::pair<std::string, std::uint64_t>>& ended_now);
  // Under the lock: sends the watched process its end, notes it ended, and stops watching it.
  std::vector<Watched>::iterator end_watched(std::vector<Watched>::iterator it);

  EndedFn on_end_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<Watched> watched_;
  std::vector<std::pair<pid_t, std::uint64_t>> ended_;
  std::thread thread_;
};

}  // namespace brelm
