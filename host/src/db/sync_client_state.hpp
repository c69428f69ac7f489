// The sync identity of this installation: the single row of `reader_sync_client_state`, made on first use. Its
// client id is the device id of every progress row, reading-time component and outbox event written here.
#pragma once

#include <string>

#include "core/library_error.hpp"

namespace brelm {

struct AppState;

// The stored client id, after creating the row with a new random UUID when it is missing. Opens its own connection;
// a row written meanwhile by another connection wins.
LibraryResult<std::string> ensure_sync_client(const AppState& state);

}  // namespace brelm
