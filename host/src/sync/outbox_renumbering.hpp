// Renumbering of the outbox before a push: the account's pending events above the last sequence the server has
// accepted from this device are numbered on from it without gaps, and the account's counter follows them. A frozen
// event carries its id and number inside its stored push form, so it is re-issued as a copy instead of edited.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/library_error.hpp"

namespace brelm {

struct AppState;

// Message of a last accepted sequence whose successor does not fit the stored integer.
inline constexpr const char* SERVER_SEQUENCE_INVALID_TEXT = "服务端同步序号无效";

// One write transaction of its own. Returns how many events were renumbered or re-issued.
LibraryResult<std::uint64_t> renumber_outbox_events(const AppState& state, std::string_view account_id,
                                                    std::uint64_t last_accepted_sequence);

}  // namespace brelm
