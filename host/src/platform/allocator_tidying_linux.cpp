// WebKit's allocator (libpas, in JavaScriptCore) returns the pages freed in a process from a thread of its own, every
// 100 ms for as long as something was freed in the 10 s before. A window whose page changes once a second (the
// reading clock) frees a little each second, so in the host that thread woke ten times a second for as long as a
// book was open, 0.07 to 0.09 s of processor time a minute. Once a second it gives back the same pages, later by
// under a second. The period is the allocator's own tunable, which it exports; a library without it is left alone.
#include "platform/allocator_tidying.hpp"

#include <dlfcn.h>

namespace brelm {
namespace {

constexpr double TIDYING_PERIOD_MS = 1000;

}  // namespace

void slow_allocator_tidying() {
  if (void* period = dlsym(RTLD_DEFAULT, "pas_scavenger_period_in_milliseconds")) {
    *static_cast<double*>(period) = TIDYING_PERIOD_MS;
  }
}

}  // namespace brelm
