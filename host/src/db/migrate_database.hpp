// The start-up migration of the library database: folders, schema up to the latest version, the sync client row,
// the one-off data migrations, and the two settings that `AppState` carries. Runs once in the setup step, before
// any command or background task can reach the database; an error ends the start.
#pragma once

#include "core/library_error.hpp"

namespace brelm {

struct AppState;

// Sets the close-to-tray flag and the content-cache limit of `state` from the stored settings, and keeps the
// database open for the life of the state (hold_database_open).
LibraryResult<void> migrate_database(const AppState& state);

// Opens a connection to the migrated database and keeps it in `state.database_hold`, so that no other connection's
// close checkpoints the log while the state lives.
LibraryResult<void> hold_database_open(const AppState& state);

}  // namespace brelm
