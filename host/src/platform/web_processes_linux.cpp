// The web-view helper processes on Linux, read from /proc: the children of every thread of this process (WebKit
// starts them from its own threads), their command names and start times, and a process's private memory from
// smaps_rollup.
#include "platform/web_processes.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace brelm {
namespace {

// WebKit's helpers as the kernel names them: the command name is cut at 15 characters.
constexpr std::string_view WEB_PROCESS_NAME = "WebKitWebProces";
constexpr std::string_view NETWORK_PROCESS_NAME = "WebKitNetworkPr";

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// The command name may hold spaces and parentheses, so the fields are counted from its closing parenthesis.
std::optional<std::uint64_t> live_process_start_ticks(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 3 && (field == "Z" || field == "X")) return std::nullopt;
    if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
  }
  return std::nullopt;
}

namespace {

std::vector<WebProcessEntry> children_named(std::string_view command) {
  std::vector<WebProcessEntry> found;
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(::getpid()) + "/task";
  for (std::filesystem::directory_iterator it(tasks, error), end; !error && it != end; it.increment(error)) {
    std::istringstream children(read_text(it->path() / "children"));
    for (long child = 0; children >> child;) {
      const auto pid = static_cast<pid_t>(child);
      if (std::any_of(found.begin(), found.end(), [pid](const WebProcessEntry& e) { return e.pid == pid; })) continue;
      std::string name = read_text("/proc/" + std::to_string(pid) + "/comm");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      if (name != command) continue;
      if (auto start = live_process_start_ticks(pid)) found.push_back({pid, *start});
    }
  }
  std::sort(found.begin(), found.end(),
            [](const WebProcessEntry& a, const WebProcessEntry& b) { return a.start_ticks < b.start_ticks; });
  return found;
}

}  // namespace

std::vector<WebProcessEntry> web_process_children() { return children_named(WEB_PROCESS_NAME); }

std::vector<WebProcessEntry> network_process_children() { return children_named(NETWORK_PROCESS_NAME); }

std::optional<std::uint64_t> process_private_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::uint64_t kib = 0;
  bool found = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("Private_Clean:") && !line.starts_with("Private_Dirty:")) continue;
    kib += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);  // given in kB
    found = true;
  }
  if (!found) return std::nullopt;
  return kib * 1024;
}

}  // namespace brelm
