// The process is quitting. Set once the event loop has returned, before the runtime's pools are joined: the long
// reads that run on them (a huge TXT book decoded, its chapters found) look at it between pieces and give up, so the
// exit does not wait seconds for an answer no window will take. Never cleared.
#pragma once

#include <atomic>

namespace brelm {

namespace process_stop_detail {
inline std::atomic<bool> requested{false};
}

inline void request_process_stop() { process_stop_detail::requested.store(true, std::memory_order_relaxed); }
inline bool process_stop_requested() { return process_stop_detail::requested.load(std::memory_order_relaxed); }

// What a read that gave up answers; nobody shows it, as the windows are gone.
inline constexpr const char* PROCESS_STOPPING = "应用正在退出";

}  // namespace brelm
