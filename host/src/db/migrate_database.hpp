// The start-up migration of the library database: folders, schema up to the latest version, the sync client row,
// the one-off data migrations, and the two settings that `AppState` carries. Runs once in the setup step, before
// any command or background task can reach the database; an error ends the start.
#pragma once

#include "core/library_error.hpp"

namespace brelm {

struct AppState;

// Sets the close-to-tray flag and the content-cache limit of `state` from the stored settings.
LibraryResult<void> migrate_database(const AppState& state);

}  // namespace brelm
