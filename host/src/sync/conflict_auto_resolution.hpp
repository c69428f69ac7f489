// The step of the sync pass that settles, without asking, every pending conflict of the account that has a rule,
// and follows up conflicts whose chosen resolution is already in the outbox: closed once the server acknowledged
// it, or, for a position the server rejected because the book was missing, sent once more (never twice).
//
// Invariants:
//  1. Each conflict is handled in a transaction of its own; what was settled before a failure stays settled.
//  2. One conflict that cannot be settled (a damaged remote side, an applier's refusal) never stops the others:
//     it stays pending for the user and the pass goes on. Only a switched account or a failing database ends it.
//  3. A conflict superseded by a newer one of the same entity is closed without touching library data.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/app_state.hpp"
#include "core/library_error.hpp"

namespace brelm {

// The number of conflicts settled (a resolution that decided to wait counts too).
LibraryResult<std::uint32_t> auto_resolve_sync_conflicts(const AppState& state, std::string_view account_id);

}  // namespace brelm
