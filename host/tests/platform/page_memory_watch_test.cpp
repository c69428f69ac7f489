// The host's memory watch against real child processes: one that writes past its ceiling is ended at once and
// reported once, one that stays under is left alone, and a pid named with another start time is never touched.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/page_memory_watch.hpp"
#include "platform/web_processes.hpp"

namespace brelm {
namespace {

using namespace std::chrono_literals;
constexpr std::uint64_t MB = 1 << 20;

// A child that writes `mb` megabytes, then tells the parent through the pipe and waits to be ended.
pid_t child_writing(std::size_t mb, int ready_fd) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  void* block = ::mmap(nullptr, mb * MB, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  std::memset(block, 7, mb * MB);
  const char byte = 1;
  (void)!::write(ready_fd, &byte, 1);
  for (;;) ::pause();
}

// Two such children on one pipe, both done writing when this returns.
void start_two_writing_children(int ready[2], std::size_t first_mb, pid_t& first, std::size_t second_mb,
                                pid_t& second) {
  ASSERT_EQ(::pipe(ready), 0);
  first = child_writing(first_mb, ready[1]);
  second = child_writing(second_mb, ready[1]);
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
}

// Ends the child the watch left running and closes the pipe.
void end_survivor(pid_t survivor, int ready[2]) {
  ::kill(survivor, SIGKILL);
  ::waitpid(survivor, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

std::uint64_t start_of(pid_t pid) { return live_process_start_ticks(pid).value_or(0); }

bool ended_by_kill(pid_t pid, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(page_memory_watch, a_process_past_its_ceiling_is_ended_and_one_under_it_is_left) {
  int ready[2];
  pid_t heavy = -1, light = -1;
  ASSERT_NO_FATAL_FAILURE(start_two_writing_children(ready, 96, heavy, 8, light));
  std::atomic<int> reported{0};
  std::atomic<std::uint64_t> reported_bytes{0};
  {
    PageMemoryWatch watch([&](const std::string& label, std::uint64_t bytes) {
      EXPECT_EQ(label, "reader");
      reported_bytes = bytes;
      ++reported;
    });
    const std::uint64_t heavy_start = start_of(heavy);
    watch.watch("reader", heavy, heavy_start, 64 * MB);
    watch.watch("main", light, start_of(light), 64 * MB);
    EXPECT_TRUE(ended_by_kill(heavy, 5s));
    EXPECT_TRUE(watch.take_ended(heavy, heavy_start));
    std::this_thread::sleep_for(300ms);  // several passes over the light one
    EXPECT_EQ(reported.load(), 1);
    EXPECT_GE(reported_bytes.load(), 64 * MB);
    int status = 0;
    EXPECT_EQ(::waitpid(light, &status, WNOHANG), 0) << "the process under its ceiling runs on";
  }
  end_survivor(light, ready);
}

TEST(page_memory_watch, the_end_is_reported_once_and_a_pid_with_another_start_time_is_not_watched) {
  int ready[2];
  pid_t a = -1, b = -1;
  ASSERT_NO_FATAL_FAILURE(start_two_writing_children(ready, 96, a, 96, b));
  const std::uint64_t a_start = start_of(a), b_start = start_of(b);
  {
    PageMemoryWatch watch([](const std::string&, std::uint64_t) {});
    watch.watch("reader", b, b_start + 1, 64 * MB);  // as if the pid now named another process
    watch.watch("reader", a, a_start, 64 * MB);
    EXPECT_TRUE(ended_by_kill(a, 5s));
    EXPECT_TRUE(watch.take_ended(a, a_start));
    EXPECT_FALSE(watch.take_ended(a, a_start));
    EXPECT_FALSE(watch.take_ended(b, b_start));
    int status = 0;
    EXPECT_EQ(::waitpid(b, &status, WNOHANG), 0) << "a process the watch was not given is never ended";
  }
  end_survivor(b, ready);
}

// A child that names itself as WebKit's network process does, then waits to be ended.
pid_t child_named(const char* name) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_NAME, name);
  for (;;) ::pause();
}

bool listed(const std::vector<WebProcessEntry>& entries, pid_t pid) {
  return std::any_of(entries.begin(), entries.end(), [pid](const WebProcessEntry& e) { return e.pid == pid; });
}

// The network process is found by its name beside the web processes, and the watch can end a process it watches
// as one past its ceiling (the reader page's, once the network process holding its blobs was ended).
TEST(page_memory_watch, the_network_process_is_listed_and_a_watched_process_can_be_ended_as_over_its_ceiling) {
  const pid_t network = child_named("WebKitNetworkProcess");
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!listed(network_process_children(), network) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);  // the child names itself after the fork
  }
  EXPECT_TRUE(listed(network_process_children(), network));
  EXPECT_FALSE(listed(web_process_children(), network));
  const std::uint64_t start = start_of(network);
  {
    PageMemoryWatch watch([](const std::string&, std::uint64_t) { ADD_FAILURE() << "nothing passed a ceiling"; });
    EXPECT_FALSE(watch.end(network, start)) << "a process not watched is not ended";
    watch.watch("network", network, start, 1ull << 40);
    EXPECT_TRUE(watch.end(network, start));
    EXPECT_TRUE(ended_by_kill(network, 5s));
    EXPECT_TRUE(watch.take_ended(network, start));
    EXPECT_FALSE(watch.end(network, start)) << "an ended process is no longer watched";
  }
  ::kill(network, SIGKILL);
  ::waitpid(network, nullptr, WNOHANG);
}

}  // namespace
}  // namespace brelm
