// The user's answers to a parked task: a file-name conflict (skip, keep the library's copy, or import over it as
// the same or a different book) and a deleted publication's history (skip, or restore it into the new import,
// with a cloud-history recovery when that history was bound to a cloud publication). A resuming answer records
// the decision in the task's context and queues a run; the run's import step does the rest.
#pragma once

#include <string>

#include "core/library_error.hpp"
#include "online/online_import_env.hpp"

namespace brelm {

LibraryResult<void> resolve_online_import_conflict(const OnlineImportEnv& env, const std::string& task_id,
                                                   const std::string& decision);
LibraryResult<void> resolve_online_import_history(const OnlineImportEnv& env, const std::string& task_id,
                                                  const std::string& decision);

}  // namespace brelm
