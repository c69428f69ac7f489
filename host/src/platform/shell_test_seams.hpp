// Test build only: commands that the end-to-end tests call through the real command channel (a synchronous one, an
// asynchronous one answered from another thread, a binary answer, an error, a host broadcast, a call counter, the
// page's start-up marks and the frames a window's view has drawn).
#pragma once

#ifdef BRELM_TEST_SEAMS

#include "platform/shell.hpp"

namespace brelm {

// Reads the test build's arguments: "--automation" lets WebDriver take the windows over.
void apply_test_arguments(int argc, char** argv, ShellOptions& options);

// Answers the "e2e_" commands and passes every other call to `next` (which may be empty).
CommandHandler with_e2e_test_commands(Shell& shell, CommandHandler next);

// Traces the first call of each command and its answer, per window, in the start-up trace.
CommandHandler with_startup_trace(CommandHandler next);

}  // namespace brelm

#endif
