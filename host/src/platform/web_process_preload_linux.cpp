/*
 * Searches the objects loaded in this process for the voice library, puts its path into
 * LD_PRELOAD, and records in one flag that it did. The query and the launch-context cleanup go by
 * that flag alone, so a value that was there before stays in place for launched programs too.
 */
#include "platform/web_process_preload.hpp"

#include <link.h>

#include <cstring>
#include <string>
#include <string_view>

namespace brelm {
namespace {

constexpr const char* PRELOAD = "LD_PRELOAD";
constexpr std::string_view VOICE_LIBRARY = "libflite_cmu_time_awb.so.1";
bool preload_set = false;

// The path of the voice library among this process's loaded objects, as the loader found it.
std::string loaded_voice_library() {
  std::string found;
  dl_iterate_phdr(
      +[](dl_phdr_info* info, std::size_t, void* data) -> int {
        const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
        if (name.size() < VOICE_LIBRARY.size() || !name.ends_with(VOICE_LIBRARY)) return 0;
        // The match must be a whole file name: "/lib/libflite_cmu_time_awb.so.1" passes,
        // "/lib/xlibflite_cmu_time_awb.so.1" does not.
        if (name.size() > VOICE_LIBRARY.size() && name[name.size() - VOICE_LIBRARY.size() - 1] != '/') return 0;
        *static_cast<std::string*>(data) = std::string(name);
        return 1;
      },
      &found);
  return found;
}

}  // namespace

void preload_voice_library_in_web_processes() {
  if (g_getenv(PRELOAD)) return;
  const std::string path = loaded_voice_library();
  // The loader splits LD_PRELOAD at colons and spaces, so a path holding either would be read as
  // several entries.
  if (path.empty() || path.find_first_of(": ") != std::string::npos) return;
  g_setenv(PRELOAD, path.c_str(), TRUE);
  preload_set = true;
}

bool web_process_preload_set() { return preload_set; }

void leave_out_web_process_preload(GAppLaunchContext* context) {
  if (preload_set && context) g_app_launch_context_unsetenv(context, PRELOAD);
}

}  // namespace brelm
