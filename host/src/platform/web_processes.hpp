// The web-view helper processes of this process as the system lists them, and what each one costs in memory. WebKit
// names no process of a view, so the shell tells its views' processes apart by which one appeared when a view first
// loaded; this file only lists and measures.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace brelm {

struct WebProcessEntry {
  pid_t pid = 0;
  std::uint64_t start_ticks = 0;  // the process's start, in clock ticks since boot (tells a reused pid apart)
};

// The live (not zombie) children of this process that run WebKit's web process, oldest first.
std::vector<WebProcessEntry> web_process_children();

// The process's proportional set size in bytes (its own pages, and its share of pages it maps with others); none
// when the process is gone or the system does not say.
std::optional<std::uint64_t> process_pss_bytes(pid_t pid);

}  // namespace brelm
