// The cursor row of an account before its first sync: the bootstrap id under which the server's snapshot is asked
// for. A first sync keeps the id of an attempt that was interrupted, so the next attempt asks for the same
// snapshot; a full resync starts over with a new id, the cursor at 0 and the first sync unconfirmed.
#pragma once

#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/library_error.hpp"

namespace brelm {

// The stored bootstrap id, or a new one written beside the row's other values (the row is made when missing).
LibraryResult<std::string> begin_bootstrap(const AppState& state, std::string_view account_id);

// A new bootstrap id; cursor 0, unconfirmed, no last success; the stored preference choice stays.
LibraryResult<std::string> reset_sync_cursor(const AppState& state, std::string_view account_id);

}  // namespace brelm
