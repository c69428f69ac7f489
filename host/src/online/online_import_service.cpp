// Start-up resumption, housekeeping and the task commands' work.
#include "online/online_import_service.hpp"

#include <system_error>

#include "online/credential_revisions.hpp"
#include "online/import_recovery.hpp"
#include "online/import_staging.hpp"
#include "online/import_task_runner.hpp"
#include "online/import_task_store.hpp"
#include "online/source_lifecycle.hpp"
#include "online/source_store.hpp"
#include "platform/clock.hpp"

namespace brelm {

LibraryResult<void> resume_online_imports(const OnlineImportEnv& env) {
  const auto& db = env.state.database_path;
  std::error_code ec;
  std::filesystem::create_directories(staging_root(env.state), ec);
  if (ec || !std::filesystem::is_directory(staging_root(env.state), ec))
    return LibraryError::io(ec ? ec.message() : "the staging folder is not a folder");
  if (env.credentials) {
    if (auto recovered = recover_preparing_sources(db, *env.credentials); !recovered) return recovered.error();
  }
  if (auto kept = housekeep_finished_tasks(env); !kept) return kept.error();
  auto deleting = list_deleting_sources(db);
  if (!deleting) return deleting.error();
  for (const auto& source : *deleting) {
    if (auto purged = finish_source_deletion(env, source.source_id); !purged) return purged.error();
  }
  auto active = clear_active_task_leases(db);
  if (!active) return active.error();
  for (const auto& id : *active) start_task_runner(env, id);
  auto due = list_due_recoveries(db);
  if (!due) return due.error();
  for (const auto& id : *due) start_import_recovery(env, id);
  return {};
}

// A retryable failure keeps its staged bytes, its task secret and a direct link's stored address for as long as
// it stays in the list: the dialog lists the tasks every second, and a retry must find what the failed run left.
// Only a task that leaves the list (too old, or past the list's length) gives them up, just before its row goes.
LibraryResult<void> housekeep_finished_tasks(const OnlineImportEnv& env) {
  const auto& db = env.state.database_path;
  auto finished = list_finished_tasks(db);
  if (!finished) return finished.error();
  const SystemTime cutoff = now() - std::chrono::seconds(FINISHED_TASK_KEEP_SECONDS);
  std::size_t position = 0;
  for (const auto& task : *finished) {
    bool keep = position < TASK_LIST_LIMIT;
    if (keep && task.completed_at) {
      auto at = parse_rfc3339(*task.completed_at);
      keep = !at || *at > cutoff;
    }
    ++position;
    const bool awaits_retry = keep && task.state == "FAILED" && task.retryable;
    if ((task.temp_relative_path || task.task_credential_ref) && !awaits_retry) (void)cleanup_task_staging(env, task);
    if (keep) continue;
    if (auto deleted = delete_finished_task(db, task.id); !deleted) return deleted.error();
  }
  return {};
}

LibraryResult<std::vector<OnlineImportTaskDto>> list_online_import_tasks(const OnlineImportEnv& env) {
  (void)housekeep_finished_tasks(env);
  return list_task_dtos(env.state.database_path);
}

LibraryResult<void> cancel_online_import_task(const OnlineImportEnv& env, const std::string& task_id) {
  return request_task_cancel(env.state.database_path, task_id);
}

LibraryResult<void> retry_online_import_task(const OnlineImportEnv& env, const std::string& task_id) {
  if (auto reset = reset_task_for_retry(env.state.database_path, task_id); !reset) return reset.error();
  start_task_runner(env, task_id);
  return {};
}

}  // namespace brelm
