// The set-up that the store tests of several folders share: a library database migrated to the current schema in a
// temporary data root, one-value queries on it, and accounts in the account cache.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "core/app_state.hpp"
#include "db/library_database.hpp"
#include "support/temp_dir.hpp"

namespace brelm::test {

class MigratedLibraryTest : public ::testing::Test {
 protected:
  // `tag` names the temporary folder.
  explicit MigratedLibraryTest(const std::string& tag);

  const AppState& state() const { return state_; }
  LibraryDatabase db() const;
  void exec(const std::string& sql) const;
  std::int64_t count(const std::string& sql) const;
  // The first column of the first row, "<null>" for NULL.
  std::string text(const std::string& sql) const;

  // An account in the cache; `active` makes it the signed-in one.
  void add_account(const std::string& account_id, bool active) const;

 private:
  TempDir dir_;
  AppState state_;
};

}  // namespace brelm::test
