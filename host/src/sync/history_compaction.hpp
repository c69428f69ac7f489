// The first local step of a sync pass: positions and note anchors that wait for relocation are restored from their
// acknowledged form when the local book now matches the account's cloud file; pending changes of those still
// waiting are taken out of the push queue; and, at most once per UTC day, finished sync history older than a week
// is cleaned up.
#pragma once

#include <string_view>

#include "core/library_error.hpp"

namespace brelm {

struct AppState;

// One write transaction of its own; a failure leaves nothing of the call.
LibraryResult<void> repair_locators_and_compact_history(const AppState& state, std::string_view account_id);

}  // namespace brelm
