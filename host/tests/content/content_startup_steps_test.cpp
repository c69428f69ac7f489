// The two start-up steps of the content layer fit the setup sequence's slots and run on a fresh library.
#include <gtest/gtest.h>

#include "app/setup.hpp"
#include "content/content_cache_files.hpp"
#include "content/resource_check.hpp"
#include "content_fixture.hpp"

namespace brelm {
namespace {

TEST(content_startup_steps, plug_into_the_setup_sequence) {
  SetupServices services;
  services.clean_up_library_resources = [](const AppState& s) { return begin_resource_check(s, nullptr); };
  services.enforce_content_cache_limit = [](const AppState& s) { return enforce_content_cache_limit(s); };
  test::ContentLibrary lib;
  auto check = services.clean_up_library_resources(lib.state());
  ASSERT_TRUE(check);
  auto cleaned = (*check)();
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(*cleaned, 0u);
  EXPECT_TRUE(services.enforce_content_cache_limit(lib.state()));
}

}  // namespace
}  // namespace brelm
