// A migrated library database for the tests of source rows and credential revisions, with helpers that write
// source rows and read back what a test checks.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "account/account_token_store.hpp"
#include "core/app_state.hpp"
#include "db/library_database.hpp"
#include "db/migrate_database.hpp"
#include "online/source_credentials.hpp"
#include "online/source_store.hpp"
#include "support/temp_dir.hpp"

namespace brelm::test {

// A credential store whose deletes can be made to fail.
class FlakyCredentialStore : public MemoryCredentialStore {
 public:
  Removal remove(std::string_view service, std::string_view account) override {
    if (fail_removes) {
      ++calls;
      return Removal::failed;
    }
    return MemoryCredentialStore::remove(service, account);
  }
  bool has(std::string_view reference) {
    return lookup(online_import_credential_service(), reference).secret.has_value();
  }
  bool fail_removes = false;
};

struct SourceLibrary {
  TempDir dir{"sources"};
  AppState state = create_app_state(dir.path() / "root");

  SourceLibrary() {
    auto migrated = migrate_database(state);
    EXPECT_TRUE(migrated) << (migrated ? "" : migrated.error().detail());
  }

  const std::filesystem::path& db_path() const { return state.database_path; }

  // A new source row of `kind` (no credential yet) and its id.
  std::string add_source(const std::string& kind, const std::string& config_json = "{}") {
    OnlineImportSourceRecord row;
    row.source_kind = kind;
    row.display_name = kind + " source";
    row.config_json = config_json;
    auto id = upsert_online_import_source(db_path(), row, std::nullopt);
    EXPECT_TRUE(id);
    return id ? *id : std::string();
  }

  OnlineImportSourceRecord row(const std::string& id) {
    auto r = get_online_import_source(db_path(), id);
    EXPECT_TRUE(r) << (r ? "" : r.error().detail());
    return r ? *r : OnlineImportSourceRecord{};
  }

  std::int64_t count(const std::string& sql) {
    auto db = LibraryDatabase::open(db_path());
    EXPECT_TRUE(db);
    auto n = db->query_row(sql, [](const Row& r) { return r.integer(0); });
    EXPECT_TRUE(n);
    return n ? *n : -1;
  }

  void execute(const std::string& sql) {
    auto db = LibraryDatabase::open(db_path());
    ASSERT_TRUE(db);
    auto done = db->execute_batch(sql);
    ASSERT_TRUE(done) << done.error().detail();
  }
};

}  // namespace brelm::test
