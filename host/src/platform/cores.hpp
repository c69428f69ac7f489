// How many threads the process may run at once, for the work that splits itself over threads (crop encoding,
// the library listing).
#pragma once

namespace brelm {

// Threads this process may run on, which under an affinity mask is fewer than the machine has; at least 1.
unsigned usable_cores();

}  // namespace brelm
