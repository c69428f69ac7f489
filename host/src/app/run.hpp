// The process: the built-in configuration (built on a thread of its own with an 8 MiB stack), one running copy per
// data root, the task runtime, the shell with its two hidden windows, the dispatcher behind the page's commands,
// then the start-up sequence on the interface thread and the event loop until an exit is requested.
#pragma once

namespace brelm {

// Returns the process exit code: 0 for a requested exit (and for a second copy that handed over to the first), 101
// when the configuration, the shell or the start-up fails.
int run(int argc, char** argv);

}  // namespace brelm
