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
// The same for WebKit's network process (one per web context; a new one after WebKit starts it again).
std::vector<WebProcessEntry> network_process_children();

// The start time of a live process (not a zombie) in clock ticks since boot, or none when it is gone.
std::optional<std::uint64_t> live_process_start_ticks(pid_t pid);

// The process's private memory in bytes (the pages it alone maps: what ending it gives back); none when the process
// is gone or the system does not say. Unlike its PSS, this does not move with other programs that map the same
// libraries.
std::optional<std::uint64_t> process_private_bytes(pid_t pid);

}  // namespace brelm
