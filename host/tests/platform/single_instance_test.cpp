// The second copy on one data root finds the first and asks it to show its window; another data root is its own. A
// launch while the first copy quits (answering "quitting", or nothing) waits for its lock and starts in its place,
// within a bound; two such launches make one instance between them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/single_instance.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

using namespace std::chrono_literals;
using Role = SingleInstance::Role;

// One launch's acquire_or_show on its own thread, while the test's thread runs the first copy's loop.
struct Launch {
  std::atomic<bool> done = false;
  SingleInstance::Handover result;
  std::thread thread;

  Launch(const std::filesystem::path& root, std::chrono::milliseconds wait)
      : thread([this, root, wait] {
          result = SingleInstance::acquire_or_show(root, wait);
          done = true;
        }) {}
  ~Launch() {
    if (thread.joinable()) thread.join();
  }
  bool became_primary() const { return done && result.instance && result.instance->role() == Role::Primary; }
};

// Runs the default main context until `until` holds or `bound` has passed; answers whether it held.
bool pump(const std::function<bool()>& until, std::chrono::milliseconds bound = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!until()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(single_instance, second_copy_asks_the_first_to_show) {
  test::TempDir dir;
  auto first = SingleInstance::acquire(dir / "Brelm-Reader");
  ASSERT_EQ(first->role(), Role::Primary);
  int shown = 0;
  first->listen([&] { ++shown; });

  auto second = SingleInstance::acquire(dir / "Brelm-Reader");
  ASSERT_EQ(second->role(), Role::Secondary);
  bool asked = false;
  std::thread t([&] { asked = second->ask_primary_to_show(); });
  while (!shown) g_main_context_iteration(nullptr, TRUE);
  t.join();
  EXPECT_TRUE(asked);
  EXPECT_EQ(shown, 1);

  auto other_root = SingleInstance::acquire(dir / "Other");
  EXPECT_EQ(other_root->role(), Role::Primary);

  first.reset();  // the lock goes with the process
  auto after = SingleInstance::acquire(dir / "Brelm-Reader");
  EXPECT_EQ(after->role(), Role::Primary);
}

// A running copy shows its window and the launch ends; once its quit has begun it answers "quitting", shows nothing,
// and the launch waits for the lock and takes it when the copy ends.
TEST(single_instance, a_launch_during_the_quit_waits_and_becomes_the_instance) {
  test::TempDir dir;
  const auto root = dir / "Brelm-Reader";
  auto first = SingleInstance::acquire(root);
  ASSERT_EQ(first->role(), Role::Primary);
  int shown = 0;
  bool quitting = false;
  first->listen([&] { ++shown; }, [&] { return quitting; });

  {
    Launch running(root, 10s);
    ASSERT_TRUE(pump([&] { return running.done.load(); }));
    EXPECT_TRUE(running.result.shown);
    EXPECT_EQ(running.result.instance, nullptr);
    EXPECT_EQ(shown, 1);
  }

  quitting = true;  // the windows are saving; the loop still runs and hears requests
  Launch during_quit(root, 10s);
  // It keeps asking (each answered "quitting") for as long as the lock is held.
  EXPECT_FALSE(pump([&] { return during_quit.done.load(); }, 800ms));
  EXPECT_EQ(shown, 1) << "a quitting copy showed its window";
  first.reset();
  ASSERT_TRUE(pump([&] { return during_quit.done.load(); }));
  EXPECT_TRUE(during_quit.became_primary());
  EXPECT_FALSE(during_quit.result.shown);
}

// The abstract socket's name, as the guard makes it.
std::string socket_name(const std::filesystem::path& root) {
  const std::string path = std::filesystem::absolute(root).string();
  gchar* hex = g_compute_checksum_for_string(G_CHECKSUM_SHA256, path.data(), static_cast<gssize>(path.size()));
  std::string name = "brelm-reader-" + std::string(hex).substr(0, 32);
  g_free(hex);
  return name;
}

// A copy that holds the lock but answers nothing: one whose loop has ended (not listening), or one that took the
// request into its queue and never answers it. The launch waits through either and starts once the lock is free.
TEST(single_instance, a_silent_holder_is_waited_for) {
  struct Case {
    const char* name;
    bool accepts_unanswered;
  };
  for (const Case c : {Case{"not listening", false}, Case{"accepted, never answered", true}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto root = dir / "Brelm-Reader";
    auto first = SingleInstance::acquire(root);
    ASSERT_EQ(first->role(), Role::Primary);
    int silent = -1;
    if (c.accepts_unanswered) {
      silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const std::string name = socket_name(root);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path + 1, name.data(), name.size());
      const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), len), 0) << std::strerror(errno);
      ASSERT_EQ(::listen(silent, 4), 0);
    }
    Launch launch(root, 15s);
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(launch.done);
    first.reset();
    // The queued request times out first (some 3 s), then the lock is tried again.
    ASSERT_TRUE(pump([&] { return launch.done.load(); }));
    EXPECT_TRUE(launch.became_primary());
    if (silent >= 0) ::close(silent);
  }
}

// A launch that waits past its bound says so and comes back with no instance and nothing shown, whether the copy
// kept answering "quitting" or nothing.
TEST(single_instance, a_launch_past_its_bound_gives_up_and_says_so) {
  struct Case {
    const char* name;
    bool listening;
    const char* says;
  };
  for (const Case c : {Case{"quitting", true, "was still quitting after 300 ms"},
                       Case{"silent", false, "does not answer"}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    auto stuck = SingleInstance::acquire(dir / "Stuck");
    int shown = 0;
    if (c.listening) stuck->listen([&] { ++shown; }, [] { return true; });
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    Launch launch(dir / "Stuck", 300ms);
    const bool ended = pump([&] { return launch.done.load(); });
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(launch.result.instance, nullptr);
    EXPECT_FALSE(launch.result.shown);
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(shown, 0);
  }
}

// Two launches during one quit: one takes the lock once it is free and listens; the other then hears it answer
// "shown" (or took the lock first itself), so exactly one instance comes of them.
TEST(single_instance, two_waiting_launches_make_one_instance) {
  test::TempDir dir;
  const auto root = dir / "Brelm-Reader";
  auto first = SingleInstance::acquire(root);
  first->listen([] {}, [] { return true; });
  Launch a(root, 15s);
  Launch b(root, 15s);
  std::this_thread::sleep_for(400ms);
  ASSERT_FALSE(a.done || b.done);
  first.reset();

  int shown = 0;
  SingleInstance* listening = nullptr;
  ASSERT_TRUE(pump([&] {
    for (Launch* l : {&a, &b}) {
      if (!listening && l->became_primary()) {
        listening = l->result.instance.get();
        listening->listen([&] { ++shown; });
      }
    }
    return a.done && b.done;
  }));
  EXPECT_NE(a.became_primary(), b.became_primary());
  EXPECT_NE(a.result.shown, b.result.shown);
  EXPECT_EQ(shown, 1);
}

// A copy killed while it held the lock leaves the lock file behind but not the lock: the next launch starts at once.
TEST(single_instance, a_killed_copys_lock_file_does_not_hold_the_next_launch) {
  test::TempDir dir;
  const auto root = dir / "Brelm-Reader";
  std::filesystem::create_directories(root);
  const std::string lock_file = (root / ".instance.lock").string();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Plain system calls only after the fork: the lock as the guard takes it, then wait to be killed.
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const char ok = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(ok, 'y');
  EXPECT_EQ(SingleInstance::acquire(root)->role(), Role::Secondary);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  ASSERT_TRUE(std::filesystem::exists(root / ".instance.lock"));
  const auto start = std::chrono::steady_clock::now();
  auto handover = SingleInstance::acquire_or_show(root, 10s);
  ASSERT_NE(handover.instance, nullptr);
  EXPECT_EQ(handover.instance->role(), Role::Primary);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

}  // namespace
}  // namespace brelm
