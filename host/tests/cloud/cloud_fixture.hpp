// Shared set-up of the transfer tests: a migrated library (support/migrated_library.hpp), the signed-in account with
// its token in an in-memory credential store, and plain-SQL fixtures for tasks, catalogue rows and bound books whose
// files really exist under the data root.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "account/account_token_store.hpp"
#include "cloud/transfer_run.hpp"
#include "core/app_state.hpp"
#include "db/library_database.hpp"
#include "support/migrated_library.hpp"

namespace brelm::test {

inline constexpr const char* ACCOUNT = "5";
inline constexpr const char* TOKEN = "good-token";

struct TaskRow {
  std::string id;
  std::string direction = "DOWNLOAD";
  std::string state = "RUNNING";
  std::optional<std::string> error_key;
  std::string cloud_id = "c1";
  std::string account = ACCOUNT;
  std::string created_at = "2024-01-01T00:00:00+00:00";
  std::string updated_at = "2024-01-01T00:00:00+00:00";
  std::optional<std::string> expected_sha256;
  std::optional<std::string> temporary_path;
  std::optional<std::string> upload_id;
  std::optional<std::string> file_extension;
};

class CloudTest : public MigratedLibraryTest {
 protected:
  CloudTest();

  AccountTokenStore& tokens() { return tokens_; }
  // A task's "STATE/ERROR_KEY" ("-" for no key).
  std::string state_of(const std::string& task_id) const;

  void add_task(const TaskRow& row) const;
  // A catalogue row of the account in state READY (unless given) with this content hash.
  void add_catalogue(const std::string& cloud_id, const std::string& format, const std::string& content_hash,
                     const std::string& file_name, const std::string& state = "READY") const;
  // A local book with its managed file under the data root, bound to `cloud_id`; returns the managed path.
  std::string add_bound_book(const std::string& local_id, const std::string& cloud_id, const std::string& bytes,
                             const std::string& format = "EPUB") const;
  // An outbox event of the publication in the given status.
  void add_publication_event(const std::string& event_id, const std::string& local_id,
                             const std::string& status) const;

  TransferRun run_for(const std::string& task_id, const std::string& base_url) const {
    return TransferRun{state(), task_id, ACCOUNT, TOKEN, base_url};
  }

 private:
  AccountTokenStore tokens_{std::make_shared<MemoryCredentialStore>()};
};

}  // namespace brelm::test
