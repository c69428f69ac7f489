// The open conflicts of the signed-in account as the interface lists them: each pending conflict row with the
// status and error key of the outbox event that carries the resolution already chosen for it, oldest first.
// Read-only.
#pragma once

#include <string_view>
#include <vector>

#include "core/library_error.hpp"
#include "core/records/sync_records.hpp"
#include "db/library_database.hpp"

namespace brelm {

struct AppState;

// The account's pending conflicts, oldest `created_at` first; the JSON sides are passed through as stored.
LibraryResult<std::vector<ReaderSyncConflictDto>> load_sync_conflicts(LibraryDatabase& db,
                                                                      std::string_view account_id);

// The pending conflicts of the active account on a connection of its own; none when nobody is signed in.
LibraryResult<std::vector<ReaderSyncConflictDto>> load_active_sync_conflicts(const AppState& state);

}  // namespace brelm
