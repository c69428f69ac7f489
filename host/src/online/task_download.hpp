// The download stage of an import task: where a download starts from the staged file, the request for the task's
// bytes (a configured source's own open_remote, or a direct link through the guarded request), the proof that a
// resumed answer continues the staged bytes, and the per-chunk step (cancel, size limit, disk space, write, lease,
// progress, event). Blocking; runs inside the task's run, which holds the lease.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/library_error.hpp"
#include "online/import_task_store.hpp"
#include "online/online_import_env.hpp"
#include "online/online_source.hpp"

namespace brelm {

// Opens the task's remote content from `offset` (0: from the start, no Range) and hands head and body to `reader`.
LibraryResult<RemoteContent> fetch_task_content(const OnlineImportEnv& env, const OnlineImportTaskRecord& task,
                                                std::uint64_t offset, const RemoteContentReader& reader);

// Brings a PENDING or DOWNLOADING task's staged file to its end and the task to VALIDATING.
LibraryResult<void> run_download_stage(const OnlineImportEnv& env, const std::string& task_id,
                                       const std::string& token, const std::filesystem::path& staged);

}  // namespace brelm
