// The staging area of online imports: "online-import-staging" under the data root with one folder per task, which
// holds "download.part" while the task downloads and "content.<ext>" once its file is validated. The path rules of
// a task's staged file, the free-space check before every chunk, the clean-up that removes a task's folder and
// its own secret, and the small rules the pipeline shares (error keys, Content-Range, remote file names).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library_error.hpp"
#include "online/import_task_store.hpp"
#include "online/online_import_env.hpp"
#include "platform/http_client.hpp"

namespace brelm {

// The name of a remote file that gives none (or only one that cleans away to nothing).
inline constexpr std::string_view REMOTE_FILE_FALLBACK_NAME = "remote-book";

inline constexpr std::string_view STAGING_FOLDER = "online-import-staging";
inline constexpr std::string_view PARTIAL_DOWNLOAD = "download.part";
inline constexpr std::uint64_t STAGED_FILE_MAX_BYTES = 2'147'483'648ull;  // 2 GiB, inclusive
inline constexpr std::uint64_t STAGING_SPACE_MARGIN = 536'870'912ull;     // 512 MiB

std::filesystem::path staging_root(const AppState& state);
std::filesystem::path task_staging_folder(const AppState& state, const std::string& task_id);

// The task's staged file: its recorded path, else "download.part" in its folder; ONLINE_IMPORT_RESUME_INVALID
// when that lies outside the task's own folder.
LibraryResult<std::filesystem::path> staging_file_path(const AppState& state, const OnlineImportTaskRecord& task);

// Free space of the data root's volume against every unfinished task's reservation plus 512 MiB;
// ONLINE_SOURCE_DISK_SPACE_INSUFFICIENT when short or when the volume cannot be asked.
LibraryResult<void> check_staging_space(const AppState& state);
// Test seam: the free space the check sees (none: the volume's own).
void set_staging_free_space_for_tests(std::optional<std::uint64_t> bytes);

// Removes the task's folder, then its own secret, then clears both references on the row; the first failure stops.
LibraryResult<void> cleanup_task_staging(const OnlineImportEnv& env, const OnlineImportTaskRecord& task);
// Removes the task's folder and forgets its download (`forget_task_download`), keeping its secret for a download
// from the start.
LibraryResult<void> drop_staged_download(const OnlineImportEnv& env, const OnlineImportTaskRecord& task,
                                         const std::string& token);

// The key recorded for a failed step: a bare key stays itself, a file error is ONLINE_IMPORT_TEMP_IO_FAILED, an
// archive limit ONLINE_SOURCE_SIZE_EXCEEDED, anything else ONLINE_SOURCE_CONTENT_MISMATCH.
std::string task_error_key(const LibraryError& error);
// `file` relative to `base` with "/" separators; ONLINE_IMPORT_TEMP_IO_FAILED when it is not below `base`.
LibraryResult<std::string> relative_staging_path(const std::filesystem::path& base, const std::filesystem::path& file);
// The remote reference's text member "name" as a local file name (`remote_source_file_name`), else "remote-book".
std::string remote_file_name(const OnlineImportTaskRecord& task);
// The first byte position of "Content-Range: bytes <start>-..."; none when absent or malformed.
std::optional<std::uint64_t> content_range_start(const std::vector<HttpHeader>& headers);
// A stored entity tag as a request header value; ONLINE_IMPORT_RESUME_INVALID when it cannot be one.
LibraryResult<std::string> require_resumable_import(std::string_view entity_tag);

}  // namespace brelm
