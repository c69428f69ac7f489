// How often the allocator WebKit brings into the host's process gives freed memory back to the system.
#pragma once

namespace brelm {

// Sets the host's own allocator scavenger to run once a second instead of ten times; does nothing where the
// allocator is not there to be found. Called before the first window is made.
void slow_allocator_tidying();

}  // namespace brelm
