// The sync commands that change what the account holds: "confirm_reader_bootstrap" (the user's answer to a staged
// first sync) and the conflict settlements "resolve_reader_progress_conflict" and
// "resolve_reader_annotation_conflict", "resolve_reader_publication_conflict" and
// "resolve_reader_preference_conflict". Each runs its store work on the blocking pool in a transaction of its own and, after a success,
// wakes the sync loop so that the outbox events it wrote are pushed at once.
#pragma once

#include <functional>

#include "app/command_registry.hpp"

namespace brelm {

// `publish_synced_preferences`: re-announces the synced preferences to the windows; may be empty.
void add_sync_resolution_commands(CommandRegistry& r,
                                  std::function<void(HostEvents*, const AppState&)> publish_synced_preferences = {});

}  // namespace brelm
