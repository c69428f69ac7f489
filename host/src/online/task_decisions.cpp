// Decision commands (see task_decisions.hpp). Both rely on the guarded writes of the task store: a decision is
// recorded only for a task in the expected waiting state that holds no lease, so a second answer to a task an
// earlier one already moved fails with ONLINE_IMPORT_STATE_INVALID.
#include "online/task_decisions.hpp"

#include "db/deleted_history.hpp"
#include "online/import_recovery.hpp"
#include "online/import_staging.hpp"
#include "online/import_task_runner.hpp"
#include "online/import_task_store.hpp"
#include "online/source_errors.hpp"

namespace brelm {
namespace {

// Ends the task without an import. The outcome is recorded first, and a failure there returns
// before the staged files are touched. The clean-up result is dropped on purpose: files left
// behind don't turn a recorded skip into an error.
LibraryResult<void> skip_task(const OnlineImportEnv& env, const OnlineImportTaskRecord& task) {
  if (auto ended = record_task_outcome(env.state.database_path, task.id, "SKIPPED", std::nullopt, false, std::nullopt);
      !ended)
    return ended.error();
  (void)cleanup_task_staging(env, task);
  emit_task_changed(env, task.id);
  return {};
}

// Reads the task and refuses it unless it is parked in `state`. The read doesn't hold the task
// there, so the resuming callers name the state again in their write.
LibraryResult<OnlineImportTaskRecord> waiting_task(const OnlineImportEnv& env, const std::string& task_id,
                                                   std::string_view state) {
  auto task = get_import_task(env.state.database_path, task_id);
  if (!task) return task.error();
  if (task->state != state) return source_error(ONLINE_IMPORT_STATE_INVALID);
  return task;
}

}  // namespace

LibraryResult<void> resolve_online_import_conflict(const OnlineImportEnv& env, const std::string& task_id,
                                                   const std::string& decision) {
  auto task = waiting_task(env, task_id, "WAITING_CONFLICT");
  if (!task) return task.error();
  // Both answers end the task the same way; no run is queued.
  if (decision == "SKIP" || decision == "EXISTING") return skip_task(env, *task);
  // An unknown answer is refused before anything is written, so the task keeps waiting.
  if (decision != "OVERWRITE" && decision != "SAME_CURRENT" && decision != "DIFFERENT_CURRENT")
    return source_error(ONLINE_IMPORT_STATE_INVALID);
  if (auto resumed = resume_task_after_decision(env.state.database_path, task_id, "WAITING_CONFLICT", decision);
      !resumed)
    return resumed.error();
  // Started only once the decision is recorded, so that the run finds it in the task.
  start_task_runner(env, task_id);
  return {};
}

LibraryResult<void> resolve_online_import_history(const OnlineImportEnv& env, const std::string& task_id,
                                                  const std::string& decision) {
  auto task = waiting_task(env, task_id, "WAITING_HISTORY_DECISION");
  if (!task) return task.error();
  // Handled before the context is read, so a task whose context is unusable can still be skipped.
  if (decision == "SKIP") return skip_task(env, *task);
  if (decision != "RESTORE") return source_error(ONLINE_IMPORT_STATE_INVALID);
  // The context may be absent or not an object; `publication` is then null and ends in the same
  // error as an id that is not a string.
  const auto& ctx = task->decision_context;
  const boost::json::value* publication =
      ctx && ctx->is_object() ? ctx->get_object().if_contains("publicationId") : nullptr;
  if (!publication || !publication->is_string()) return source_error(ONLINE_IMPORT_RESUME_INVALID);
  const std::string publication_id(publication->get_string());
  auto binding = get_deleted_history_cloud_binding(env.state, publication_id);
  if (!binding) return binding.error();
  // A recovery needs all three values. With an account id but no cloud publication id, for
  // example, the restore goes on without one.
  if (task->content_hash && binding->account_id && binding->cloud_publication_id) {
    // Prepared before the task is resumed: if this fails, no decision has been recorded and no run
    // started.
    if (auto prepared = prepare_recovery(env.state.database_path, task_id, publication_id, *task->content_hash,
                                         *binding->account_id, *binding->cloud_publication_id);
        !prepared)
      return prepared.error();
  }
  if (auto resumed = resume_task_after_decision(env.state.database_path, task_id, "WAITING_HISTORY_DECISION",
                                                "RESTORE");
      !resumed)
    return resumed.error();
  start_task_runner(env, task_id);
  return {};
}

}  // namespace brelm
