// Confirming the first sync of an account: the one step that turns the staged cloud snapshot into local state.
// In one transaction it checks the user's answer against what is staged now, binds each taking-part local
// publication to a cloud publication, uploads the local side the user keeps as outbox events on top of the staged
// cloud versions, applies the rest of the snapshot through the ordinary appliers, moves the pull cursor to the
// snapshot's cursor and marks the first sync done.
//
// States: "AWAITING_CONFIRMATION" with a staged cursor and summary → (success) "PENDING", cursor = the staged
// cursor, bootstrap_version 1, the account's file-name conflicts resolved. A failure changes nothing, so the user
// can answer again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "core/records/sync_records.hpp"

namespace brelm {

LibraryResult<void> apply_confirmed_bootstrap(const AppState& state, std::string_view account_id,
                                              const std::vector<std::string>& local_publication_ids,
                                              std::string_view preference_choice,
                                              const std::vector<BootstrapPublicationDecision>& decisions);

// The confirmation with every publication that has its file and no per-book decisions: what the engine does when
// the staged snapshot has no file-name pair to ask about.
LibraryResult<void> auto_confirm_bootstrap(const AppState& state, std::string_view account_id,
                                           std::string_view preference_choice);

}  // namespace brelm
