// The helper-process watchdog: a host killed outright takes its helpers with it (one started late among them, listed
// at the host's nudge), and a host that ends normally gives them their grace first. The host and its helper are
// real forked processes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "platform/child_watchdog.hpp"

namespace brelm {
namespace {

// Gone, or a zombie nobody reaped yet: either way it runs no more.
bool process_ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return true;
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

bool ends_within(pid_t pid, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (process_ended(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return process_ended(pid);
}

struct FakeHost {
  pid_t host = -1;
  pid_t helper = -1;
};

// A forked "host" that starts the watchdog, then a helper that never ends by itself (as a web process busy with a
// heavy page), reports the helper's pid and waits. `exit_after_ms` > 0 makes the host end normally after that long.
FakeHost start_fake_host(int exit_after_ms) {
  int report[2];
  if (::pipe(report) != 0) return {};
  pid_t host = ::fork();
  if (host == 0) {
    ::close(report[0]);
    if (start_child_watchdog(std::chrono::milliseconds(300)) < 0) ::_exit(2);
    // Started as the host's helpers are, through exec: the watchdog's pipe closes on exec, so only the host holds it.
    pid_t helper = ::fork();
    if (helper == 0) {
      ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    (void)!::write(report[1], &helper, sizeof helper);
    ::close(report[1]);
    if (exit_after_ms > 0) {
      ::usleep(static_cast<useconds_t>(exit_after_ms) * 1000);
      ::_exit(0);
    }
    for (;;) ::pause();
  }
  ::close(report[1]);
  FakeHost fake;
  fake.host = host;
  if (::read(report[0], &fake.helper, sizeof fake.helper) != static_cast<ssize_t>(sizeof fake.helper)) fake.helper = -1;
  ::close(report[0]);
  return fake;
}

TEST(child_watchdog, helpers_end_with_their_host_however_it_ends) {
  struct Case {
    const char* how;
    bool kill_host;
  };
  for (const Case& c : {Case{"killed", true}, Case{"normal exit", false}}) {
    FakeHost fake = start_fake_host(c.kill_host ? 0 : 800);
    ASSERT_GT(fake.host, 0) << c.how;
    ASSERT_GT(fake.helper, 0) << c.how;
    // Long enough for the watchdog to have listed the helper at least once.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_FALSE(process_ended(fake.helper)) << c.how << ": the helper runs while its host lives";
    if (c.kill_host) ::kill(fake.host, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(fake.host, &status, 0), fake.host);
    EXPECT_TRUE(ends_within(fake.helper, std::chrono::seconds(5))) << c.how << ": the helper outlived its host";
    if (!process_ended(fake.helper)) ::kill(fake.helper, SIGKILL);
  }
}

// A helper started once the watchdog has slowed its refresh, with the host's nudge, is listed at once: the host
// killed a moment later still takes it along.
TEST(child_watchdog, a_helper_started_late_with_a_nudge_ends_with_a_host_killed_at_once) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t host = ::fork();
  if (host == 0) {
    ::close(report[0]);
    if (start_child_watchdog(std::chrono::milliseconds(300)) < 0) ::_exit(2);
    ::usleep(2600 * 1000);  // past the fast refreshes after the start
    pid_t helper = ::fork();
    if (helper == 0) {
      ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::usleep(20 * 1000);  // the helper has exec'd, as a web process has by the time its page commits
    nudge_child_watchdog();
    (void)!::write(report[1], &helper, sizeof helper);
    for (;;) ::pause();
  }
  ::close(report[1]);
  pid_t helper = -1;
  ASSERT_EQ(::read(report[0], &helper, sizeof helper), static_cast<ssize_t>(sizeof helper));
  ::close(report[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(host, SIGKILL);
  ASSERT_EQ(::waitpid(host, nullptr, 0), host);
  EXPECT_TRUE(ends_within(helper, std::chrono::seconds(5))) << "the late helper outlived its host";
  if (!process_ended(helper)) ::kill(helper, SIGKILL);
}

}  // namespace
}  // namespace brelm
