// The one-off rewrite of every stored reading position (progress rows and notes) into the current locator form,
// run once per database at start-up and guarded by the marker "locator-v1". It records per entity whether the
// position needs relocation; it records no sync change.
#pragma once

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "db/schema_migration.hpp"  // LOCATOR_MIGRATION_MARKER

namespace brelm {

LibraryResult<void> normalize_stored_locators(const AppState& state);

}  // namespace brelm
