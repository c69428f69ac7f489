// The watchdog that ends this process's helper processes when the process itself ends, however it ends. WebKit starts
// the web and network processes; they notice a vanished host only on their own main loop, so one busy with a heavy
// book runs on for minutes, re-parented to init. The watchdog is a small forked copy of this process that holds the
// read end of a pipe whose write end only the host holds: the pipe's end means the host is gone.
//
// Invariants:
//  1. The watchdog keeps a list of the host's descendants (pid and start time), refreshed while the host lives: at
//     once when the host nudges it (it does as it starts a helper), then four times a second for two seconds after
//     a nudge, a start or a change of the list, and every two seconds otherwise; an entry is dropped only when its
//     process is gone or its pid now names another process.
//  2. After the host is gone the watchdog waits a short grace for the listed processes to end on their own (a
//     normal exit lets them finish writing local storage), then kills what remains of exactly those processes and
//     exits. It never signals a process it did not list, nor itself.
#pragma once

#include <chrono>
#include <sys/types.h>

namespace brelm {

// Forks the watchdog of the calling process. Call while the process has a single thread (before GTK, WebKit or the
// task runtime start) and before it starts any helper. Answers the watchdog's pid, or -1 when it could not start
// (the host then runs without it).
pid_t start_child_watchdog(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

// Tells the watchdog that a helper may have started (a view created or committed), so that it lists it at once
// rather than at its next slow refresh. Safe from any thread; does nothing when no watchdog runs.
void nudge_child_watchdog();

}  // namespace brelm
