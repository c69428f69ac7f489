// The sync identity of this installation: the single row of `reader_sync_client_state`, made on first use. Its
// client id is the device id of every progress row, reading-time component and outbox event written here. Also the
// two account facts the floors below the sync engine read and write: the active account and its runtime phase.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/library_error.hpp"

namespace brelm {

struct AppState;
class LibraryDatabase;

// The `account_id` of the active row of `reader_account_cache`, or none.
LibraryResult<std::optional<std::string>> active_account_id(LibraryDatabase& db);

// A fixed phase with its key in the account's sync runtime row (`reader_sync_runtime`); the retry state is cleared.
LibraryResult<void> set_sync_runtime_phase(const AppState& state, std::string_view account_id, std::string_view phase,
                                           const std::optional<std::string>& error_key);

// The stored client id, after creating the row with a new random UUID when it is missing. Opens its own connection;
// a row written meanwhile by another connection wins.
LibraryResult<std::string> ensure_sync_client(const AppState& state);

}  // namespace brelm
