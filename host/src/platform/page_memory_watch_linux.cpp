// The memory watch on Linux (see page_memory_watch.hpp): a pidfd per process, so that the end goes to the very
// process that was read even if its pid is reused, and its statm file kept open, read again with pread (the
// resident size in pages is its second field: some microseconds a read).
#include "platform/page_memory_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/page_ceiling.hpp"
#include "platform/web_processes.hpp"

namespace brelm {
namespace {

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool pidfd_exited(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

std::optional<std::uint64_t> resident_bytes(int statm_fd) {
  char text[128];
  const ssize_t n = ::pread(statm_fd, text, sizeof text - 1, 0);
  if (n <= 0) return std::nullopt;
  text[n] = '\0';
  char* end = nullptr;
  std::strtoull(text, &end, 10);  // the whole size, in pages
  const std::uint64_t pages = std::strtoull(end, nullptr, 10);
  static const std::uint64_t page_size = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return pages * page_size;
}

}  // namespace

struct PageMemoryWatch::Watched {
  std::string label;
  pid_t pid = 0;
  std::uint64_t start = 0;
  std::uint64_t ceiling = 0;
  int pidfd = -1;
  int statm = -1;
};

PageMemoryWatch::PageMemoryWatch(EndedFn on_end) : on_end_(std::move(on_end)) {
  thread_ = std::thread([this] { run(); });
}

PageMemoryWatch::~PageMemoryWatch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  for (auto& w : watched_) {
    ::close(w.pidfd);
    ::close(w.statm);
  }
}

void PageMemoryWatch::watch(const std::string& label, pid_t pid, std::uint64_t start_ticks,
                            std::uint64_t ceiling_bytes) {
  {
    std::lock_guard lock(mutex_);
    if (std::any_of(watched_.begin(), watched_.end(),
                    [&](const Watched& w) { return w.pid == pid && w.start == start_ticks; })) {
      return;
    }
  }
  Watched w{label, pid, start_ticks, ceiling_bytes, open_pidfd(pid), -1};
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
  w.statm = ::open(path, O_RDONLY | O_CLOEXEC);
  // Checked once both are open: a process still alive with the start time it was listed with is the one both name.
  if (w.pidfd < 0 || w.statm < 0 || pidfd_exited(w.pidfd) || live_process_start_ticks(pid) != start_ticks) {
    if (w.pidfd >= 0) ::close(w.pidfd);
    if (w.statm >= 0) ::close(w.statm);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    watched_.push_back(std::move(w));
  }
  wake_.notify_all();  // read at once: the pass's wait may have been set for the earlier processes
}

std::vector<PageMemoryWatch::Watched>::iterator PageMemoryWatch::end_watched(std::vector<Watched>::iterator it) {
  if (ended_.size() >= 64) ended_.erase(ended_.begin());
  ended_.emplace_back(it->pid, it->start);
  ::syscall(SYS_pidfd_send_signal, it->pidfd, SIGKILL, nullptr, 0);
  ::close(it->pidfd);
  ::close(it->statm);
  return watched_.erase(it);
}

bool PageMemoryWatch::end(pid_t pid, std::uint64_t start_ticks) {
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(watched_.begin(), watched_.end(),
                               [&](const Watched& w) { return w.pid == pid && w.start == start_ticks; });
  if (it == watched_.end()) return false;
  end_watched(it);
  return true;
}

bool PageMemoryWatch::take_ended(pid_t pid, std::uint64_t start_ticks) {
  std::lock_guard lock(mutex_);
  const auto it = std::find(ended_.begin(), ended_.end(), std::make_pair(pid, start_ticks));
  if (it == ended_.end()) return false;
  ended_.erase(it);
  return true;
}

void PageMemoryWatch::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    std::vector<std::pair<std::string, std::uint64_t>> ended_now;
    const auto wait = sample(ended_now);
    if (!ended_now.empty()) {
      lock.unlock();
      for (const auto& [label, bytes] : ended_now) on_end_(label, bytes);
      lock.lock();
    }
    if (watched_.empty()) wake_.wait(lock, [this] { return stopping_ || !watched_.empty(); });
    else wake_.wait_for(lock, wait);
  }
}

// Under the lock. The end is SIGKILL through the pidfd: the process stops at once, whatever its main thread is in,
// where WebKit's own termination asks it over its connection and would wait for its main thread.
std::chrono::milliseconds PageMemoryWatch::sample(std::vector<std::pair<std::string, std::uint64_t>>& ended_now) {
  auto wait = LONGEST_MEMORY_SAMPLE_INTERVAL;
  for (auto it = watched_.begin(); it != watched_.end();) {
    const auto bytes = pidfd_exited(it->pidfd) ? std::nullopt : resident_bytes(it->statm);
    if (!bytes) {
      ::close(it->pidfd);
      ::close(it->statm);
      it = watched_.erase(it);
      continue;
    }
    if (*bytes > it->ceiling) {
      ended_now.emplace_back(it->label, *bytes);
      it = end_watched(it);
      continue;
    }
    wait = std::min(wait, memory_sample_interval(it->ceiling - *bytes));
    ++it;
  }
  return wait;
}

}  // namespace brelm
