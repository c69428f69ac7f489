// The second copy on one data root finds the first and asks it to show its window; another data root is its own.
#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/single_instance.hpp"
#include "support/temp_dir.hpp"

namespace brelm {
namespace {

TEST(single_instance, second_copy_asks_the_first_to_show) {
  test::TempDir dir;
  auto first = SingleInstance::acquire(dir / "Brelm-Reader");
  ASSERT_EQ(first->role(), SingleInstance::Role::Primary);
  int shown = 0;
  first->listen([&] { ++shown; });

  auto second = SingleInstance::acquire(dir / "Brelm-Reader");
  ASSERT_EQ(second->role(), SingleInstance::Role::Secondary);
  bool asked = false;
  std::thread t([&] { asked = second->ask_primary_to_show(); });
  while (!shown) g_main_context_iteration(nullptr, TRUE);
  t.join();
  EXPECT_TRUE(asked);
  EXPECT_EQ(shown, 1);

  auto other_root = SingleInstance::acquire(dir / "Other");
  EXPECT_EQ(other_root->role(), SingleInstance::Role::Primary);

  first.reset();  // the lock goes with the process
  auto after = SingleInstance::acquire(dir / "Brelm-Reader");
  EXPECT_EQ(after->role(), SingleInstance::Role::Primary);
}

// A copy whose loop has ended still holds the lock while it finishes its work: a launch then hears no answer, waits,
// and starts once the lock is free, instead of ending with nothing on screen. A running copy is shown as before.
TEST(single_instance, a_launch_while_the_first_copy_quits_starts_in_its_place) {
  test::TempDir dir;
  const auto root = dir / "Brelm-Reader";
  auto first = SingleInstance::acquire(root);
  ASSERT_EQ(first->role(), SingleInstance::Role::Primary);
  int shown = 0;
  first->listen([&] { ++shown; });

  std::unique_ptr<SingleInstance> launched;
  std::atomic<bool> done = false;
  std::thread shows([&] {
    launched = SingleInstance::acquire_or_show(root, std::chrono::seconds(10));
    done = true;
  });
  while (!done) g_main_context_iteration(nullptr, FALSE);
  shows.join();
  EXPECT_EQ(launched, nullptr);
  EXPECT_EQ(shown, 1);

  first->stop_listening();  // its loop has ended; the background work goes on a while
  done = false;
  std::thread waits([&] {
    launched = SingleInstance::acquire_or_show(root, std::chrono::seconds(10));
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_FALSE(done);
  first.reset();
  waits.join();
  ASSERT_NE(launched, nullptr);
  EXPECT_EQ(launched->role(), SingleInstance::Role::Primary);
  EXPECT_EQ(shown, 1);

  // A copy that never answers and never ends: the launch gives up after its wait.
  auto stuck = SingleInstance::acquire(dir / "Stuck");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SingleInstance::acquire_or_show(dir / "Stuck", std::chrono::milliseconds(300)), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace brelm
