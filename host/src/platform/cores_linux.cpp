// The affinity mask's count of usable cores (see cores.hpp).
#include "platform/cores.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace brelm {

unsigned usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace brelm
