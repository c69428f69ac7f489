// The commands that repeat an import with the user's decision: "resolve_import_filename_conflict" and
// "resolve_deleted_publication_import". They are registered by whoever owns the imports, with the imports and the
// history and cloud services they run on.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/command_registry.hpp"
#include "library/import_decisions.hpp"

namespace brelm {

// Asks the account's server to bring the cloud copy of a restored publication back from the cloud trash.
using RestoreCloudPublication = std::function<LibraryResult<void>(
    const AppState&, std::string_view account_id, std::string_view cloud_publication_id,
    std::string_view local_publication_id)>;

struct ImportDecisionServices {
  DecisionImports imports;
  DiscardDeletedHistory discard_deleted_history;
  RestoreCloudPublication restore_cloud_publication;  // none: the cloud copy is left as it is
};

void add_import_decision_commands(CommandRegistry& r, ImportDecisionServices services);

}  // namespace brelm
