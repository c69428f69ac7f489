// The end of the process's background work, once the event loop has returned: transfers and reader-API requests
// are told to stop, then the runtime's pools are joined. A request in flight is abandoned within about a second
// whatever the network does, so quitting is bounded by that and the local work of the jobs that were running; what
// they had not sent stays in the outbox and the transfer tasks, for the next start.
#pragma once

#include "platform/runtime.hpp"

namespace brelm {

void end_background_work(Runtime& runtime);

}  // namespace brelm
