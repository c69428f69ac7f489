// The one-time repair of publications that an online import registered under its staging file name ("content.*"):
// the remote file's name and key, a placeholder title and empty author replaced, the copies in statistics and notes
// aligned, and the change recorded for sync. Runs at start-up between the data migrations and the last schema step.
#pragma once

#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "db/sync_change_hooks.hpp"

namespace brelm {

inline constexpr const char* IDENTITY_REPAIR_MARKER = "online-import-identity-v1";

// Runs once per database: while the stored version is below 28 or its marker is missing (files created while the
// repair was not part of the start-up went from 27 to 29 without it). One transaction holds the repair, the marker
// and the version 28 (never lowered); a failure leaves all of it undone.
LibraryResult<void> repair_online_import_identity(const AppState& state, const SyncChangeHooks& hooks = {});

// The name up to its last "."; a name without one, or whose only "." leads it, whole.
std::string file_name_stem(std::string_view name);

}  // namespace brelm
