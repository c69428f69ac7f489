// The cloud-history recovery of an online import: after a task imported a file under a deleted publication's
// history ("RESTORE"), the cloud publication that history was bound to is brought back from the cloud trash and
// tied to the new local publication. One row of `online_import_recovery` per task, leased by its run; runs are
// detached, hold no permit of the import runner and survive restarts through the row.
//
// Invariants:
//  1. A run changes a recovery only while it holds the lease taken from PENDING; every write of the run names it.
//  2. The commands touch only the states their statement names (retry: WAITING_ACCOUNT or BLOCKED; abandon: not
//     RUNNING and not finished).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library_error.hpp"
#include "online/online_import_env.hpp"

namespace brelm {

inline constexpr std::string_view ONLINE_IMPORT_RECOVERY_FAILED = "ONLINE_IMPORT_RECOVERY_FAILED";
inline constexpr std::string_view ONLINE_IMPORT_CLOUD_RECOVERY_DEFERRED = "ONLINE_IMPORT_CLOUD_RECOVERY_DEFERRED";
inline constexpr std::int64_t RECOVERY_LEASE_SECONDS = 300;
inline constexpr std::int64_t RECOVERY_RETRY_SECONDS = 300;

struct OnlineImportRecoveryRecord {
  std::string expected_publication_id;
  std::optional<std::string> imported_publication_id;
  std::string account_id;
  std::string cloud_publication_id;
  std::optional<std::string> lease_token;
};

// The store.
LibraryResult<void> prepare_recovery(const std::filesystem::path& db, const std::string& task_id,
                                     const std::string& expected_publication_id,
                                     const std::string& expected_content_hash, const std::string& account_id,
                                     const std::string& cloud_publication_id);
LibraryResult<void> mark_recovery_pending(const std::filesystem::path& db, const std::string& task_id,
                                          const std::string& imported_publication_id);
LibraryResult<std::optional<OnlineImportRecoveryRecord>> get_recovery(const std::filesystem::path& db,
                                                                      const std::string& task_id);
LibraryResult<OnlineImportRecoveryRecord> acquire_recovery_lease(const std::filesystem::path& db,
                                                                 const std::string& task_id);
LibraryResult<void> complete_recovery(const std::filesystem::path& db, const std::string& task_id,
                                      const std::string& token);
LibraryResult<void> defer_recovery(const std::filesystem::path& db, const std::string& task_id,
                                   const std::string& token, bool waiting_for_account, const std::string& error_key);
LibraryResult<void> reset_recovery_for_retry(const std::filesystem::path& db, const std::string& task_id);
LibraryResult<void> abandon_recovery(const std::filesystem::path& db, const std::string& task_id);
// Start-up: expired leases back to PENDING, then the due PENDING recoveries' task ids, oldest first.
LibraryResult<std::vector<std::string>> list_due_recoveries(const std::filesystem::path& db);

// The restore itself (the cloud publication out of the trash and bound to the local one), given by the app.
using CloudHistoryRestore = std::function<LibraryResult<void>(
    const AppState&, std::string_view account_id, std::string_view cloud_publication_id,
    std::string_view local_publication_id)>;
void set_cloud_history_restore(CloudHistoryRestore restore);

// One run; its outcome is in the row, the task's warning and the task-changed event.
void run_import_recovery(const OnlineImportEnv& env, const std::string& task_id);
// The run as a detached thread.
void start_import_recovery(const OnlineImportEnv& env, const std::string& task_id);

// The two commands.
LibraryResult<void> retry_online_import_recovery(const OnlineImportEnv& env, const std::string& task_id);
LibraryResult<void> abandon_online_import_recovery(const OnlineImportEnv& env, const std::string& task_id);

// Tests: waits until no recovery run is working; false when `limit` passed first.
bool wait_for_recovery_runs_idle(std::chrono::milliseconds limit);

}  // namespace brelm
