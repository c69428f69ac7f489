// The helper-process watchdog on Linux: fork, a pipe, and /proc. The forked side uses plain system calls and fixed
// buffers only, so it needs nothing of the host's libraries after the fork.
#include "platform/child_watchdog.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace brelm {
namespace {

constexpr int MAX_TRACKED = 128;
// Invariant 1's pace: a quarter of a second while helpers come and go, every two seconds once the list has held
// still that long. Each pass reads a file per thread of the host and of each helper (some hundred files, a
// millisecond); at four a second for good that came to 0.2 s of processor time a minute.
constexpr int FAST_REFRESH_MS = 250;
constexpr int SLOW_REFRESH_MS = 2000;
constexpr long long FAST_SPAN_MS = 2000;

// The host's end of the pipe (non-blocking): a byte written there says a helper may have started.
int host_end = -1;

long long monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

struct Tracked {
  pid_t pid = 0;
  unsigned long long start = 0;  // start time in clock ticks since boot: tells a reused pid from the first owner
};

struct List {
  Tracked items[MAX_TRACKED];
  int size = 0;
};

ssize_t read_small_file(const char* path, char* buffer, std::size_t capacity) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t total = 0;
  while (static_cast<std::size_t>(total) + 1 < capacity) {
    ssize_t n = ::read(fd, buffer + total, capacity - 1 - static_cast<std::size_t>(total));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += n;
  }
  ::close(fd);
  buffer[total] = '\0';
  return total;
}

// The start time of a live process (not a zombie), or 0 when it is gone.
unsigned long long live_start_time(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  char stat[1024];
  if (read_small_file(path, stat, sizeof stat) <= 0) return 0;
  // The command name may hold spaces and parentheses: fields are counted from the last ')'.
  const char* p = std::strrchr(stat, ')');
  if (!p) return 0;
  p += 2;  // state
  if (*p == 'Z' || *p == 'X') return 0;
  for (int field = 3; field < 22 && *p; ++p) {
    if (*p == ' ') ++field;
  }
  return std::strtoull(p, nullptr, 10);
}

bool tracked(const List& list, pid_t pid) {
  for (int i = 0; i < list.size; ++i) {
    if (list.items[i].pid == pid) return true;
  }
  return false;
}

void add(List& list, pid_t pid) {
  if (pid <= 0 || pid == ::getpid() || tracked(list, pid) || list.size >= MAX_TRACKED) return;
  unsigned long long start = live_start_time(pid);
  if (start == 0) return;
  list.items[list.size++] = Tracked{pid, start};
}

// Adds the children of every thread of `pid` ("/proc/<pid>/task/<tid>/children").
void add_children_of(List& list, pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(pid));
  DIR* tasks = ::opendir(path);
  if (!tasks) return;
  while (dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    char children_path[96];
    std::snprintf(children_path, sizeof children_path, "/proc/%d/task/%s/children", static_cast<int>(pid),
                  entry->d_name);
    char children[4096];
    if (read_small_file(children_path, children, sizeof children) <= 0) continue;
    for (char* p = children; *p;) {
      char* end = nullptr;
      long child = std::strtol(p, &end, 10);
      if (end == p) break;
      add(list, static_cast<pid_t>(child));
      p = end;
    }
  }
  ::closedir(tasks);
}

// Drops the entries whose process ended or whose pid was reused (invariant 1).
void prune(List& list) {
  int kept = 0;
  for (int i = 0; i < list.size; ++i) {
    if (live_start_time(list.items[i].pid) == list.items[i].start) list.items[kept++] = list.items[i];
  }
  list.size = kept;
}

// Answers whether the list changed.
bool refresh(List& list, pid_t host) {
  const List before = list;
  prune(list);
  add_children_of(list, host);
  // Descendants of the helpers (a sandbox launcher's child, say) are listed as well.
  for (int i = 0; i < list.size; ++i) add_children_of(list, list.items[i].pid);
  if (before.size != list.size) return true;
  for (int i = 0; i < list.size; ++i) {
    if (before.items[i].pid != list.items[i].pid || before.items[i].start != list.items[i].start) return true;
  }
  return false;
}

[[noreturn]] void watch(int pipe_fd, pid_t host, std::chrono::milliseconds grace) {
  List list;
  long long fast_until = monotonic_ms() + FAST_SPAN_MS;
  for (;;) {
    pollfd p{pipe_fd, POLLIN, 0};
    int r = ::poll(&p, 1, monotonic_ms() < fast_until ? FAST_REFRESH_MS : SLOW_REFRESH_MS);
    if (r < 0 && errno == EINTR) continue;
    if (r > 0) {
      char bytes[64];
      ssize_t n = ::read(pipe_fd, bytes, sizeof bytes);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;  // the host's end closed: it is gone
      fast_until = monotonic_ms() + FAST_SPAN_MS;  // the host says a helper may have started: listed at once
    }
    if (refresh(list, host)) fast_until = monotonic_ms() + FAST_SPAN_MS;
  }
  // Invariant 2: a grace for a normal exit, then the listed processes that are still the same processes.
  const long steps = static_cast<long>(grace.count() / 50);
  for (long i = 0; i < steps; ++i) {
    prune(list);
    if (list.size == 0) ::_exit(0);
    ::usleep(50 * 1000);
  }
  prune(list);
  for (int i = 0; i < list.size; ++i) ::kill(list.items[i].pid, SIGKILL);
  ::_exit(0);
}

}  // namespace

pid_t start_child_watchdog(std::chrono::milliseconds grace) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t host = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return -1;
  }
  if (child == 0) {
    // Nothing of the host stays open here (its instance lock, sockets, files): only the pipe's read end, as fd 3.
    ::close(fds[1]);
    if (fds[0] != 3) {
      ::dup2(fds[0], 3);
      ::close(fds[0]);
    }
    ::syscall(SYS_close_range, 4U, ~0U, 0U);
    ::setsid();  // out of the terminal's process group: a Ctrl+C there ends the host, and the host's end ends this
    ::prctl(PR_SET_NAME, "brelm-watchdog", 0, 0, 0);
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    watch(3, host, grace);
  }
  ::close(fds[0]);
  // The write end stays open for the host's whole life; a nudge never waits on a full pipe.
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  host_end = fds[1];
  return child;
}

void nudge_child_watchdog() {
  if (host_end < 0) return;
  const char byte = 1;
  (void)!::write(host_end, &byte, 1);  // a full pipe already holds a nudge the watchdog has yet to read
}

}  // namespace brelm
