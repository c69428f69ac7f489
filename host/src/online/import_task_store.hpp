// The import tasks of the online import: one row of `online_import_task` per task, and every operation that
// creates, leases, advances, ends, lists and deletes them. Nothing is kept in memory; each call opens its own
// connection and SQLite's locking with its busy wait orders concurrent writers.
//
// Invariants:
//  1. Only `acquire_task_lease` sets a lease token, inside "BEGIN IMMEDIATE" and only over a free lease of an active
//     task, so at most one runner works on a task at a time.
//  2. Every write of a runner names its token; a runner whose lease was taken over can change nothing any more
//     (ONLINE_IMPORT_LEASE_LOST).
//  3. A state changes only along the table of `record_task_outcome` or through an operation whose statement names
//     the state it moves the task from; a task is never moved from a state it is not in.
//  4. Byte counts are unsigned 64-bit values held in SQLite integers: a negative stored count fails its row's read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "core/library_error.hpp"
#include "core/records/online_records.hpp"

namespace brelm {

inline constexpr std::string_view ONLINE_IMPORT_LEASE_LOST = "ONLINE_IMPORT_LEASE_LOST";
inline constexpr std::string_view ONLINE_IMPORT_STATE_INVALID = "ONLINE_IMPORT_STATE_INVALID";
inline constexpr std::string_view ONLINE_IMPORT_NOT_RETRYABLE = "ONLINE_IMPORT_NOT_RETRYABLE";
inline constexpr std::string_view ONLINE_SOURCE_CREDENTIAL_EXPIRED = "ONLINE_SOURCE_CREDENTIAL_EXPIRED";
inline constexpr std::string_view ONLINE_IMPORT_TEMP_IO_FAILED = "ONLINE_IMPORT_TEMP_IO_FAILED";

inline constexpr std::int64_t TASK_LEASE_SECONDS = 1'800;
inline constexpr std::size_t TASK_LIST_LIMIT = 200;
inline constexpr std::int64_t FINISHED_TASK_KEEP_SECONDS = 2'592'000;  // 30 days

bool is_active_task_state(std::string_view state);    // a run may lease it
bool is_waiting_task_state(std::string_view state);   // it waits for the user
bool is_finished_task_state(std::string_view state);  // nothing happens to it any more

// One task row as the pipeline and the commands read it.
struct OnlineImportTaskRecord {
  std::string id;
  std::optional<std::string> source_id;
  std::string source_kind;
  boost::json::value remote_ref;  // an empty object when the stored text does not parse
  std::optional<std::string> temp_relative_path;
  std::optional<std::string> remote_etag;
  std::optional<std::uint64_t> expected_size;
  std::string expected_publication_id;
  std::optional<std::string> content_hash;
  std::optional<boost::json::value> decision_context;  // none when NULL or not JSON
  std::optional<std::string> task_credential_ref;
  std::optional<std::string> credential_expires_at;
  std::string state;
  std::uint64_t bytes_downloaded = 0;
  std::optional<std::uint64_t> bytes_total;
  bool retryable = false;
  std::optional<std::string> lease_token;
  std::optional<std::string> completed_at;
};

struct LeasedTask {
  OnlineImportTaskRecord task;
  std::string lease_token;
};

// Creating and reading. The remote file's display name, when given, is the task's first decision context
// ({"remoteDisplayName": name}), so that its row, toasts and prompts say which book it is; later contexts keep it.
LibraryResult<OnlineImportTaskRecord> insert_import_task(const std::filesystem::path& db,
                                                         const std::optional<std::string>& source_id,
                                                         const std::string& source_kind,
                                                         const boost::json::value& remote_ref,
                                                         std::optional<std::uint64_t> expected_size,
                                                         const std::optional<std::string>& task_credential_ref,
                                                         const std::optional<std::string>& credential_expires_at,
                                                         const std::optional<std::string>& remote_display_name = {});
LibraryResult<OnlineImportTaskRecord> get_import_task(const std::filesystem::path& db, const std::string& task_id);
// The 200 newest tasks, newest first, with their source's name and their recovery.
LibraryResult<std::vector<OnlineImportTaskDto>> list_task_dtos(const std::filesystem::path& db);
// Finished tasks, the latest finished first.
LibraryResult<std::vector<OnlineImportTaskRecord>> list_finished_tasks(const std::filesystem::path& db);
LibraryResult<std::vector<OnlineImportTaskRecord>> list_tasks_of_source(const std::filesystem::path& db,
                                                                        const std::string& source_id);
LibraryResult<std::vector<std::string>> list_unfinished_task_ids_of_source(const std::filesystem::path& db,
                                                                           const std::string& source_id);
// What the unfinished tasks may still need on disk; see the formula in the .cpp.
LibraryResult<std::int64_t> reserved_staging_bytes(const std::filesystem::path& db);

// Leases.
LibraryResult<std::optional<LeasedTask>> acquire_task_lease(const std::filesystem::path& db,
                                                            const std::string& task_id);
LibraryResult<void> extend_task_lease(const std::filesystem::path& db, const std::string& task_id,
                                      const std::string& token);
LibraryResult<void> release_task_lease(const std::filesystem::path& db, const std::string& task_id,
                                       const std::string& token);
// Start-up, before any runner exists: every active task loses its lease; their ids, oldest first.
LibraryResult<std::vector<std::string>> clear_active_task_leases(const std::filesystem::path& db);

// Writes of the runner, each guarded by its lease token.
LibraryResult<void> update_task_progress(const std::filesystem::path& db, const std::string& task_id,
                                         const std::string& token, std::uint64_t bytes_downloaded,
                                         std::optional<std::uint64_t> bytes_total,
                                         const std::optional<std::string>& remote_etag,
                                         const std::optional<std::string>& temp_relative_path);
// Notes in the decision context ("resumed") whether the finished download was put together from more than one
// answer.
LibraryResult<void> note_task_pieces(const std::filesystem::path& db, const std::string& task_id,
                                     const std::string& token, bool resumed);
// Forgets a download (its bytes, entity tag, staged file name, format, hash and its "resumed" note; the staged file
// is gone), so that the next run asks from 0.
LibraryResult<void> forget_task_download(const std::filesystem::path& db, const std::string& task_id,
                                         const std::string& token);
LibraryResult<void> mark_task_importing(const std::filesystem::path& db, const std::string& task_id,
                                        const std::string& token, const std::string& detected_format,
                                        const std::string& content_hash);
LibraryResult<void> enter_task_decision(const std::filesystem::path& db, const std::string& task_id,
                                        const std::string& token, std::string_view waiting_state,
                                        const boost::json::value& context);
LibraryResult<void> complete_task_import(const std::filesystem::path& db, const std::string& task_id,
                                         const std::string& token, const std::string& publication_id,
                                         const std::string& asset_relative_path);
// A change of state along the allowed table; with a token only while the run still holds the lease. `retry_after`:
// the time a busy server asked to be tried again, kept in the decision context as "retryAfter" for the task's row.
LibraryResult<void> record_task_outcome(const std::filesystem::path& db, const std::string& task_id,
                                        std::string_view new_state, const std::optional<std::string>& error_key,
                                        bool retryable, const std::optional<std::string>& token,
                                        const std::optional<std::string>& retry_after = std::nullopt);

// Writes of commands and other parts.
LibraryResult<void> request_task_cancel(const std::filesystem::path& db, const std::string& task_id);
LibraryResult<void> reset_task_for_retry(const std::filesystem::path& db, const std::string& task_id);
LibraryResult<void> resume_task_after_decision(const std::filesystem::path& db, const std::string& task_id,
                                               std::string_view expected_state, std::string_view decision);
LibraryResult<void> set_task_warning(const std::filesystem::path& db, const std::string& task_id,
                                     const std::string& warning_key);
LibraryResult<void> set_task_credential(const std::filesystem::path& db, const std::string& task_id,
                                        const std::string& credential_ref, const std::string& expires_at);
LibraryResult<void> clear_task_staging_refs(const std::filesystem::path& db, const std::string& task_id);
LibraryResult<void> delete_pending_task(const std::filesystem::path& db, const std::string& task_id);
// True when the row was deleted; a task that an open recovery keeps, or that still records staging, stays.
LibraryResult<bool> delete_finished_task(const std::filesystem::path& db, const std::string& task_id);

}  // namespace brelm
