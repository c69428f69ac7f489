// Test build only: the start-up trace (see startup_trace.hpp). Times are taken on the boot-time clock, the clock the
// kernel records the process's start on, so the first line already shows what loading the executable cost.
#include "platform/startup_trace.hpp"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

namespace brelm {
namespace {

double boot_clock_ms() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The process's start in milliseconds of the boot-time clock: field 22 of /proc/self/stat, in clock ticks. The
// command name (field 2) may hold spaces and parentheses, so the fields are counted from its closing parenthesis.
double process_start_ms() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return boot_clock_ms();
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return std::strtod(field.c_str(), nullptr) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return boot_clock_ms();
}

struct Trace {
  std::mutex mutex;
  std::FILE* file = nullptr;
  double origin_ms = 0;
};

Trace& trace() {
  static Trace* t = [] {
    auto* created = new Trace;  // never freed: steps may be traced from threads that outlive static destruction
    if (const char* path = std::getenv("BRELM_TEST_STARTUP_TRACE"); path && *path) {
      created->file = std::fopen(path, "a");
      created->origin_ms = process_start_ms();
    }
    return created;
  }();
  return *t;
}

}  // namespace

bool startup_trace_enabled() { return trace().file != nullptr; }

void startup_trace(std::string_view step) {
  Trace& t = trace();
  if (!t.file) return;
  const double at = boot_clock_ms() - t.origin_ms;
  std::lock_guard lock(t.mutex);
  std::fprintf(t.file, "%.1f %.*s\n", at, static_cast<int>(step.size()), step.data());
  std::fflush(t.file);
}

}  // namespace brelm
