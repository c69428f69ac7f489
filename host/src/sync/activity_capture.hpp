// Capture of reading time before a push: this installation's activity components of publications bound to the
// account become "activity_component" upserts when they have grown beyond what the server last acknowledged.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/library_error.hpp"

namespace brelm {

struct AppState;

// One write transaction of its own; returns the number of events recorded.
LibraryResult<std::uint64_t> capture_activity_components(const AppState& state, std::string_view account_id);

}  // namespace brelm
