// The recovery store, its run and its two commands (see import_recovery.hpp).
#include "online/import_recovery.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "db/library_database.hpp"
#include "online/import_staging.hpp"
#include "online/import_task_store.hpp"
#include "online/source_errors.hpp"
#include "platform/clock.hpp"
#include "platform/crypto.hpp"

namespace brelm {
namespace {

template <class Work>
auto with_db(const std::filesystem::path& path, Work&& work) -> decltype(work(std::declval<LibraryDatabase&>())) {
  auto db = LibraryDatabase::open(path);
  if (!db) return db.error();
  return work(*db);
}

// A single guarded statement; ONLINE_IMPORT_RECOVERY_FAILED when it changed nothing and `must_change`.
template <class... Args>
LibraryResult<void> write_recovery(const std::filesystem::path& path, bool must_change, std::string_view sql,
                                   const Args&... args) {
  return with_db(path, [&](LibraryDatabase& db) -> LibraryResult<void> {
    auto changed = db.execute(sql, args...);
    if (!changed) return changed.error();
    if (*changed == 0 && must_change) return source_error(ONLINE_IMPORT_RECOVERY_FAILED);
    return {};
  });
}

std::string stamp_after(SystemTime at, std::int64_t seconds) {
  return format_rfc3339_utc(at + std::chrono::seconds(seconds));
}

std::mutex& restore_mutex() {
  static std::mutex m;
  return m;
}
CloudHistoryRestore& restore_service() {
  static CloudHistoryRestore r;
  return r;
}

struct RunCount {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;
};
RunCount& run_count() {
  static auto* c = new RunCount;
  return *c;
}

}  // namespace

LibraryResult<void> prepare_recovery(const std::filesystem::path& db, const std::string& task_id,
                                     const std::string& expected_publication_id,
                                     const std::string& expected_content_hash, const std::string& account_id,
                                     const std::string& cloud_publication_id) {
  const std::string at = format_rfc3339_utc(now());
  return write_recovery(
      db, false,
      "INSERT INTO online_import_recovery (id, task_id, expected_publication_id, expected_content_hash, account_id,"
      " cloud_publication_id, state, attempt_count, created_at, updated_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'PREPARED', 0, ?7, ?7)"
      " ON CONFLICT(task_id) DO UPDATE SET expected_publication_id = excluded.expected_publication_id,"
      " expected_content_hash = excluded.expected_content_hash, account_id = excluded.account_id,"
      " cloud_publication_id = excluded.cloud_publication_id, state = 'PREPARED', error_key = NULL,"
      " next_retry_at = NULL, updated_at = excluded.updated_at",
      new_uuid_v4(), task_id, expected_publication_id, expected_content_hash, account_id, cloud_publication_id, at);
}

LibraryResult<void> mark_recovery_pending(const std::filesystem::path& db, const std::string& task_id,
                                          const std::string& imported_publication_id) {
  return write_recovery(db, false,
                        "UPDATE online_import_recovery SET imported_publication_id = ?2, state = 'PENDING',"
                        " updated_at = ?3 WHERE task_id = ?1 AND state = 'PREPARED'",
                        task_id, imported_publication_id, format_rfc3339_utc(now()));
}

LibraryResult<std::optional<OnlineImportRecoveryRecord>> get_recovery(const std::filesystem::path& db,
                                                                      const std::string& task_id) {
  return with_db(db, [&](LibraryDatabase& c) {
    return c.query_optional(
        "SELECT expected_publication_id, imported_publication_id, account_id, cloud_publication_id, lease_token"
        " FROM online_import_recovery WHERE task_id = ?1",
        [](const Row& r) {
          return OnlineImportRecoveryRecord{r.text(0), r.optional_text(1), r.text(2), r.text(3), r.optional_text(4)};
        },
        task_id);
  });
}

LibraryResult<OnlineImportRecoveryRecord> acquire_recovery_lease(const std::filesystem::path& db,
                                                                 const std::string& task_id) {
  const std::string token = new_uuid_v4();
  auto taken = with_db(db, [&](LibraryDatabase& c) -> LibraryResult<bool> {
    auto tx = c.begin_immediate();
    if (!tx) return tx.error();
    const SystemTime at = now();
    auto changed = c.execute(
        "UPDATE online_import_recovery SET state = 'RUNNING', lease_token = ?2, lease_expires_at = ?3,"
        " attempt_count = attempt_count + 1, updated_at = ?4 WHERE task_id = ?1 AND state = 'PENDING'",
        task_id, token, stamp_after(at, RECOVERY_LEASE_SECONDS), format_rfc3339_utc(at));
    if (!changed) return changed.error();
    if (auto committed = tx->commit(); !committed) return committed.error();
    return *changed > 0;
  });
  if (!taken) return taken.error();
  if (!*taken) return source_error(ONLINE_IMPORT_RECOVERY_FAILED);
  auto record = get_recovery(db, task_id);
  if (!record) return record.error();
  if (!*record) return source_error(ONLINE_IMPORT_RECOVERY_FAILED);
  return **record;
}

LibraryResult<void> complete_recovery(const std::filesystem::path& db, const std::string& task_id,
                                      const std::string& token) {
  return write_recovery(db, true,
                        "UPDATE online_import_recovery SET state = 'COMPLETED', lease_token = NULL,"
                        " lease_expires_at = NULL, error_key = NULL, completed_at = ?3, updated_at = ?3"
                        " WHERE task_id = ?1 AND state = 'RUNNING' AND lease_token = ?2",
                        task_id, token, format_rfc3339_utc(now()));
}

LibraryResult<void> defer_recovery(const std::filesystem::path& db, const std::string& task_id,
                                   const std::string& token, bool waiting_for_account, const std::string& error_key) {
  const SystemTime at = now();
  return write_recovery(db, true,
                        "UPDATE online_import_recovery SET state = ?3, lease_token = NULL, lease_expires_at = NULL,"
                        " next_retry_at = ?4, error_key = ?5, updated_at = ?6"
                        " WHERE task_id = ?1 AND state = 'RUNNING' AND lease_token = ?2",
                        task_id, token, std::string(waiting_for_account ? "WAITING_ACCOUNT" : "PENDING"),
                        stamp_after(at, RECOVERY_RETRY_SECONDS), error_key, format_rfc3339_utc(at));
}

LibraryResult<void> reset_recovery_for_retry(const std::filesystem::path& db, const std::string& task_id) {
  return write_recovery(db, true,
                        "UPDATE online_import_recovery SET state = 'PENDING', next_retry_at = NULL, error_key = NULL,"
                        " updated_at = ?2 WHERE task_id = ?1 AND state IN ('WAITING_ACCOUNT','BLOCKED')",
                        task_id, format_rfc3339_utc(now()));
}

LibraryResult<void> abandon_recovery(const std::filesystem::path& db, const std::string& task_id) {
  return write_recovery(db, true,
                        "UPDATE online_import_recovery SET state = 'ABANDONED', completed_at = ?2, updated_at = ?2"
                        " WHERE task_id = ?1 AND state IN ('PREPARED','PENDING','WAITING_ACCOUNT','BLOCKED')",
                        task_id, format_rfc3339_utc(now()));
}

LibraryResult<std::vector<std::string>> list_due_recoveries(const std::filesystem::path& db) {
  return with_db(db, [&](LibraryDatabase& c) -> LibraryResult<std::vector<std::string>> {
    const std::string at = format_rfc3339_utc(now());
    auto returned = c.execute(
        "UPDATE online_import_recovery SET state = 'PENDING', lease_token = NULL, lease_expires_at = NULL,"
        " updated_at = ?1 WHERE state = 'RUNNING' AND lease_expires_at < ?1",
        at);
    if (!returned) return returned.error();
    return c.query_rows(
        "SELECT task_id FROM online_import_recovery WHERE state = 'PENDING'"
        " AND (next_retry_at IS NULL OR next_retry_at <= ?1) ORDER BY created_at, id",
        [](const Row& r) { return r.text(0); }, at);
  });
}

void set_cloud_history_restore(CloudHistoryRestore restore) {
  std::lock_guard lock(restore_mutex());
  restore_service() = std::move(restore);
}

void run_import_recovery(const OnlineImportEnv& env, const std::string& task_id) {
  const auto& db = env.state.database_path;
  auto leased = acquire_recovery_lease(db, task_id);
  if (!leased) return;
  const std::string token = leased->lease_token.value_or("");
  CloudHistoryRestore restore;
  {
    std::lock_guard lock(restore_mutex());
    restore = restore_service();
  }
  LibraryResult<void> restored = source_error(ONLINE_IMPORT_RECOVERY_FAILED);
  if (leased->imported_publication_id && restore) {
    try {
      restored = restore(env.state, leased->account_id, leased->cloud_publication_id, *leased->imported_publication_id);
    } catch (...) {
      restored = source_error(ONLINE_IMPORT_RECOVERY_FAILED);
    }
  }
  if (restored) restored = complete_recovery(db, task_id, token);
  if (!restored) {
    const std::string key = task_error_key(restored.error());
    const bool waiting = key == "NOT_LOGGED_IN" || key == "ACCOUNT_SWITCHED";
    (void)defer_recovery(db, task_id, token, waiting, key);
    (void)set_task_warning(db, task_id, std::string(ONLINE_IMPORT_CLOUD_RECOVERY_DEFERRED));
  }
  emit_task_changed(env, task_id);
}

void start_import_recovery(const OnlineImportEnv& env, const std::string& task_id) {
  RunCount& c = run_count();
  {
    std::lock_guard lock(c.mutex);
    ++c.running;
  }
  std::thread([env, task_id] {
    try {
      run_import_recovery(env, task_id);
    } catch (...) {
      // The row keeps its state; the next start-up sorts it out.
    }
    RunCount& c = run_count();
    std::lock_guard lock(c.mutex);
    if (--c.running == 0) c.idle.notify_all();
  }).detach();
}

LibraryResult<void> retry_online_import_recovery(const OnlineImportEnv& env, const std::string& task_id) {
  if (auto reset = reset_recovery_for_retry(env.state.database_path, task_id); !reset) return reset.error();
  start_import_recovery(env, task_id);
  return {};
}

LibraryResult<void> abandon_online_import_recovery(const OnlineImportEnv& env, const std::string& task_id) {
  return abandon_recovery(env.state.database_path, task_id);
}

bool wait_for_recovery_runs_idle(std::chrono::milliseconds limit) {
  RunCount& c = run_count();
  std::unique_lock lock(c.mutex);
  return c.idle.wait_for(lock, limit, [&] { return c.running == 0; });
}

}  // namespace brelm
