// The environment WebKit's helper processes inherit from the host: the speech voice library this process loaded is
// preloaded there, unless the user set a preload list, and programs the app launches for the desktop go without it.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/web_process_preload.hpp"

namespace brelm {
namespace {

constexpr const char* PRELOAD = "LD_PRELOAD";

// The voice library among this process's mappings, as the kernel lists them (not as the module asks the loader).
std::string mapped_voice_library() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    if (path.ends_with("/libflite_cmu_time_awb.so.1") ||
        std::filesystem::path(path).filename().string().starts_with("libflite_cmu_time_awb.so.")) {
      return path;
    }
  }
  return "";
}

TEST(web_process_preload, names_the_loaded_voice_library_for_the_helpers_alone) {
  // A list the user set is left as it is, and nothing is taken out of launches then.
  g_setenv(PRELOAD, "libmine.so", TRUE);
  preload_voice_library_in_web_processes();
  EXPECT_STREQ(g_getenv(PRELOAD), "libmine.so");
  EXPECT_FALSE(web_process_preload_set());
  GAppLaunchContext* untouched = g_app_launch_context_new();
  leave_out_web_process_preload(untouched);
  gchar** kept = g_app_launch_context_get_environment(untouched);
  EXPECT_STREQ(g_environ_getenv(kept, PRELOAD), "libmine.so");
  g_strfreev(kept);
  g_object_unref(untouched);
  g_unsetenv(PRELOAD);

  preload_voice_library_in_web_processes();
  const std::string mapped = mapped_voice_library();
  if (mapped.empty()) {
    // A build whose WebKit links no voice: nothing to move forward, nothing set.
    EXPECT_EQ(g_getenv(PRELOAD), nullptr);
    EXPECT_FALSE(web_process_preload_set());
    return;
  }
  ASSERT_NE(g_getenv(PRELOAD), nullptr);
  EXPECT_TRUE(web_process_preload_set());
  EXPECT_EQ(std::filesystem::canonical(g_getenv(PRELOAD)), std::filesystem::canonical(mapped));

  GAppLaunchContext* launch = g_app_launch_context_new();
  leave_out_web_process_preload(launch);
  gchar** environment = g_app_launch_context_get_environment(launch);
  EXPECT_EQ(g_environ_getenv(environment, PRELOAD), nullptr);
  g_strfreev(environment);
  g_object_unref(launch);
  g_unsetenv(PRELOAD);
}

}  // namespace
}  // namespace brelm
