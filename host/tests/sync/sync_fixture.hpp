// Shared set-up of the sync store tests: a migrated library (support/migrated_library.hpp; with this installation's
// sync client row) and plain-SQL fixtures for publications, notes and bindings.
#pragma once

#include <string>

#include "core/app_state.hpp"
#include "db/library_database.hpp"
#include "library/import_decisions.hpp"
#include "support/migrated_library.hpp"

namespace brelm::test {

class SyncStoreTest : public MigratedLibraryTest {
 protected:
  SyncStoreTest() : MigratedLibraryTest("sync") {}

  const std::filesystem::path& database_path() const { return state().database_path; }

  void add_publication(const std::string& id) const;
  void add_note(const std::string& id, const std::string& publication_id, const std::string& locator_json) const;
  // Binds a local publication to a cloud id of the account.
  void bind(const std::string& account_id, const std::string& cloud_id, const std::string& local_id) const;
};

// The real book import behind the import decisions, as the app wires it (without its check of the user's grant).
DecisionImports book_decision_imports();

}  // namespace brelm::test
