// What one run does with a task while it holds the task's lease: bring it from whatever state it is in as far as
// it can go — download (resuming what was confirmed), validation, the rename to its final staged name, and the
// import step that hands the file to the library or parks the task on a user decision. Every write names the
// run's lease token. Blocking; the runner calls it on its own thread.
#pragma once

#include <optional>
#include <string>

#include "core/library_error.hpp"
#include "online/online_import_env.hpp"

namespace brelm {

// Success means the pipeline put the task where it belongs; a failure is turned into the task's outcome by the
// runner.
LibraryResult<void> run_online_import_task(const OnlineImportEnv& env, const std::string& task_id,
                                           const std::string& token);

// The content hash and managed path of a publication's own file; none when the library has no such publication.
struct LibraryAsset {
  std::string hash;
  std::string path;
};
LibraryResult<std::optional<LibraryAsset>> library_asset_of(const OnlineImportEnv& env,
                                                            const std::string& publication_id);

// The import step: the staged file through the library's import, then COMPLETED, or a waiting state with the
// decision context of what it collided with.
LibraryResult<void> decide_import_collision(const OnlineImportEnv& env, const std::string& task_id,
                                            const std::string& token,
                                            const std::optional<std::string>& restore_publication, bool overwrite);

}  // namespace brelm
