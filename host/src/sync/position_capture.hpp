// Capture of reading positions before a push: this installation's positions of publications on the account's cloud
// side (bound ones, and those kept in the history of deleted publications) become "reading_progress" upserts when
// they differ from what the server last acknowledged or were never acknowledged.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/library_error.hpp"

namespace brelm {

struct AppState;

// One write transaction of its own; returns the number of positions handed to the outbox. A position whose own
// locator cannot be normalised fails the whole call.
LibraryResult<std::uint64_t> capture_reading_positions(const AppState& state, std::string_view account_id);

}  // namespace brelm
