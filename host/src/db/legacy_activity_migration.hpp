// The one-off start-up migration that turns reading history from before per-device components existed (lifetime
// totals and day rows only) into components of this installation, so that history survives when other devices'
// components are merged and the sums rebuilt. The marker "legacy-activity-components-v1" makes later starts skip it.
#pragma once

#include "core/library_error.hpp"

namespace brelm {

struct AppState;

inline constexpr const char* LEGACY_UNDATED_DAY_KEY = "LEGACY_UNDATED";

// Runs once per database inside the start-up migration; a failure leaves nothing of the run and the next start
// tries again.
LibraryResult<void> migrate_legacy_activity_components(const AppState& state);

}  // namespace brelm
