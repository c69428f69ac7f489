// The next push request's worth of outbox events: the signed-in account's pending events in send order, each frozen
// into its push form, never two events of one entity in a batch. One write transaction: every freeze of the batch
// is committed together, or none when any event cannot be prepared.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "sync/prepared_mutations.hpp"

namespace brelm {

inline constexpr std::uint32_t MAX_OUTBOX_BATCH = 100;
// The error key of an event closed because its content can never be prepared for the server.
inline constexpr const char* OUTBOX_PREPARATION_FAILED_KEY = "LOCAL_SYNC_PREPARATION_FAILED";

// At most min(`limit`, 100) events; the batch ends before the first event of an entity it already holds.
LibraryResult<std::vector<PreparedMutation>> list_outbox_batch(const AppState& state, std::string_view account_id,
                                                               std::uint32_t limit);

}  // namespace brelm
