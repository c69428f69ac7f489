// Test build only: the start-up trace (see startup_trace.hpp). Times are taken on the boot-time clock, the clock the
// kernel records the process's start on, so the first line already shows what loading the executable cost.
#include "platform/startup_trace.hpp"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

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
  std::ostringstream read;
  read << in.rdbuf();
  const std::string stat = read.str();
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

bool startup_trace_calls_enabled() {
  static const bool calls = [] {
    const char* flag = std::getenv("BRELM_TEST_TRACE_CALLS");
    return flag && std::string_view(flag) == "1";
  }();
  return calls && startup_trace_enabled();
}

namespace {

void write_step(Trace& t, double at, std::string_view step) {
  std::lock_guard lock(t.mutex);
  std::fprintf(t.file, "%.1f %.*s\n", at, static_cast<int>(step.size()), step.data());
  std::fflush(t.file);
}

// A /proc file of a process that ends meanwhile fails to read with ESRCH; the file buffer throws that from its
// underflow. Copied through the stream, the failure is the stream's state and the text stands as far as it was read.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A thread's time on the processor (the first field of its schedstat, in nanoseconds), in milliseconds.
double thread_cpu_ms(const std::string& schedstat_path) {
  return std::strtod(read_text(schedstat_path).c_str(), nullptr) / 1e6;
}

// Every thread's time of a process, and its main thread's.
std::pair<double, double> process_cpu_ms(const std::string& pid) {
  double all = 0;
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + pid + "/task";
  for (std::filesystem::directory_iterator it(tasks, error), end; !error && it != end; it.increment(error)) {
    all += thread_cpu_ms((it->path() / "schedstat").string());
  }
  return {all, thread_cpu_ms("/proc/" + pid + "/schedstat")};
}

std::string cpu_summary() {
  const auto [host, host_main] = process_cpu_ms(std::to_string(::getpid()));
  double web = 0, web_main = 0, other = 0;
  std::set<std::string> seen;
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(::getpid()) + "/task";
  for (std::filesystem::directory_iterator it(tasks, error), end; !error && it != end; it.increment(error)) {
    std::istringstream children(read_text((it->path() / "children").string()));
    for (std::string child; children >> child;) {
      if (!seen.insert(child).second) continue;
      const auto [all, main] = process_cpu_ms(child);
      if (read_text("/proc/" + child + "/comm").starts_with("WebKitWebProces")) {
        web += all;
        web_main += main;
      } else {
        other += all;
      }
    }
  }
  char text[160];
  std::snprintf(text, sizeof text, "host=%.1f host-main=%.1f web=%.1f web-main=%.1f helpers=%.1f", host, host_main,
                web, web_main, other);
  return text;
}

}  // namespace

void startup_trace_cpu(std::string_view what) {
  Trace& t = trace();
  if (t.file) write_step(t, boot_clock_ms() - t.origin_ms, "cpu " + std::string(what) + ": " + cpu_summary());
}

void startup_trace(std::string_view step) {
  Trace& t = trace();
  if (t.file) write_step(t, boot_clock_ms() - t.origin_ms, step);
}

}  // namespace brelm
