// Start-up trace of the test build: with BRELM_TEST_STARTUP_TRACE=<file> set, each step of the start appends one line
// "<milliseconds since the process started> <step>" to that file, so that a benchmark can tell where the time goes.
// The release build carries none of it: both functions are empty there.
#pragma once

#include <string_view>

namespace brelm {

#ifdef BRELM_TEST_SEAMS
bool startup_trace_enabled();
// With BRELM_TEST_TRACE_CALLS=1 as well, the trace also has every command's times (taken, replied, answered on the
// GTK thread; a pool job's wait and run) and each stretch the GTK thread was held: what a slow answer waited for.
bool startup_trace_calls_enabled();
void startup_trace(std::string_view step);
// A line "cpu <what>: ..." with the processor time spent so far: this process (all threads, and its main thread),
// its web processes (all threads, and their main threads) and its other helpers, in milliseconds. Unlike the wall
// clock, these hardly move with what else the machine runs.
void startup_trace_cpu(std::string_view what);
#else
inline bool startup_trace_enabled() { return false; }
inline bool startup_trace_calls_enabled() { return false; }
inline void startup_trace(std::string_view) {}
inline void startup_trace_cpu(std::string_view) {}
#endif

}  // namespace brelm
