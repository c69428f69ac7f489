// The second copy on one data root finds the first and asks it to show its window; another data root is its own.
#include <gtest/gtest.h>

#include <glib.h>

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

}  // namespace
}  // namespace brelm
