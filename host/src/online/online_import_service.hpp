// The online import's service face: the start-up step that resumes interrupted work, the task list with its
// housekeeping, cancel and retry of a task. The source lifecycle is source_lifecycle.hpp, the runner
// import_task_runner.hpp.
#pragma once

#include <string>
#include <vector>

#include "core/library_error.hpp"
#include "core/records/online_records.hpp"
#include "online/online_import_env.hpp"

namespace brelm {

// Start-up, before any command can reach the stores: the staging folder, PREPARING sources finished or rolled
// back, housekeeping, DELETING sources purged, the leases of active tasks cleared and their runs queued oldest
// first. The first error ends the step (and the process).
LibraryResult<void> resume_online_imports(const OnlineImportEnv& env);

// Cleans the staging of finished tasks, then deletes finished tasks beyond the newest 200 or finished more than
// 30 days ago, unless an open recovery keeps them.
LibraryResult<void> housekeep_finished_tasks(const OnlineImportEnv& env);

// Housekeeping (its failure ignored), then the 200 newest tasks.
LibraryResult<std::vector<OnlineImportTaskDto>> list_online_import_tasks(const OnlineImportEnv& env);
LibraryResult<void> cancel_online_import_task(const OnlineImportEnv& env, const std::string& task_id);
// Resets a retryable failure and queues its run; answers without waiting for it.
LibraryResult<void> retry_online_import_task(const OnlineImportEnv& env, const std::string& task_id);

}  // namespace brelm
