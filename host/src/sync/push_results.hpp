// Applying the server's answer to a push: every pushed event is closed ("ACK" or "REJECTED"), the entity's versions
// and acknowledged state are kept, conflict records are opened or closed, unfrozen later events of the entity are
// re-based, and the follow-ups of particular answers run (a re-armed note-image upload, the automatic re-binding
// after a file-name conflict with a fresh first sync, the server's preference document, an acknowledged
// reading-history reset). One write transaction: the whole answer is applied or nothing of it.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "db/library_database.hpp"
#include "reader_api/sync_payloads.hpp"
#include "sync/account_switched.hpp"
#include "sync/sync_probes.hpp"

namespace brelm {

inline constexpr const char* UNKNOWN_EVENT_RESULT_TEXT = "服务端返回未知事件结果";
// The appliers of pulled changes that some answers reuse: a canonical publication after a file-name conflict (its
// change and then its metadata), and the server's preference document after a preference conflict. Each runs on
// the transaction's connection with the account id. A member left empty is the store's own applier.
struct RemoteChangeAppliers {
  using Apply = std::function<LibraryResult<void>(LibraryDatabase&, std::string_view, const RemoteChange&)>;
  Apply apply_remote_publication;
  Apply record_entity_sync_metadata;
  Apply apply_remote_preference;
};

// `results` in answer order. Fails with ACCOUNT_SWITCHED_KEY when another cached account is the active one.
LibraryResult<void> apply_push_results(const AppState& state, std::string_view account_id,
                                       const std::vector<MutationResult>& results,
                                       const RemoteChangeAppliers& appliers = {});

}  // namespace brelm
