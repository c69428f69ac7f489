// Capture of notes before a push: every note or highlight of a publication in the active account's cloud catalogue
// that changed since its sync metadata was written (or never had any), soft deletions included, becomes an
// "annotation" event; its push form is built from the note row when the event is frozen.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/library_error.hpp"

namespace brelm {

struct AppState;

// One write transaction of its own; returns the number of notes handed to the outbox.
LibraryResult<std::uint64_t> capture_cloud_notes(const AppState& state, std::string_view account_id);

}  // namespace brelm
