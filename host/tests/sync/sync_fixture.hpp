// Shared set-up of the sync store tests: a migrated library database in a temporary data root (with this
// installation's sync client row), plain-SQL fixtures for publications, notes and accounts, and one-value queries.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "db/library_database.hpp"
#include "support/temp_dir.hpp"

namespace brelm::test {

class SyncStoreTest : public ::testing::Test {
 protected:
  SyncStoreTest();

  LibraryDatabase db() const;
  const AppState& state() const { return state_; }
  const std::filesystem::path& database_path() const { return state_.database_path; }

  void exec(const std::string& sql) const;
  std::int64_t count(const std::string& sql) const;
  // The first column of the first row, "<null>" for NULL.
  std::string text(const std::string& sql) const;

  void add_publication(const std::string& id) const;
  void add_note(const std::string& id, const std::string& publication_id, const std::string& locator_json) const;
  // An account in the cache; `active` makes it the signed-in one.
  void add_account(const std::string& account_id, bool active) const;
  // Binds a local publication to a cloud id of the account.
  void bind(const std::string& account_id, const std::string& cloud_id, const std::string& local_id) const;

 private:
  TempDir dir_{"sync"};
  AppState state_;
};

}  // namespace brelm::test
