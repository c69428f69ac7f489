// The transfer tasks of the library database: one `reader_transfer_task` row per upload or download of a
// publication file, and for uploads one `reader_transfer_part` row per part the server confirmed. These rows are
// the only state of a transfer that outlives the process; commands, runners, the start-up recovery and the
// download scheduler meet only here.
//
// States: PENDING -> RUNNING -> (PAUSED | ERROR | COMPLETED | CANCELLED); PAUSED/ERROR -> RUNNING on resume; a
// runner's failure ends PENDING, RUNNING or PAUSED in ERROR (transfer_recovery.hpp).
// Invariants:
//  1. Every operation opens its own connection; the state conditions inside the UPDATE statements are the only
//     guard of the rows, so a pause that loses the race against a completion is refused, never half-applied.
//  2. No statement deletes a task row; the open-task rule (`find_open_transfer_task`) picks which row a start reuses.
//  3. Guarded changes (`set_transfer_state`, `resume_transfer_task`) fail with TRANSFER_STATE_CONFLICT when no row
//     changed; unguarded ones succeed when nothing matched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "core/ownership_key.hpp"
#include "core/records/cloud_records.hpp"
#include "db/library_database.hpp"

namespace brelm {

inline constexpr const char* TRANSFER_STATE_CONFLICT = "TRANSFER_STATE_CONFLICT";
inline constexpr const char* CLOUD_FILE_NOT_READY = "CLOUD_FILE_NOT_READY";
inline constexpr const char* HASH_MISMATCH = "HASH_MISMATCH";

struct TransferTaskRecord {
  std::string cloud_publication_id;
  std::string direction;  // "UPLOAD" or "DOWNLOAD"
  std::optional<std::string> upload_id;
  std::optional<std::string> temporary_relative_path;
  std::optional<std::string> expected_sha256;
  std::optional<std::string> file_extension;
};

struct UploadSource {
  std::string local_publication_id;
  std::string format;
  std::string content_hash;
  std::int64_t size_bytes = 0;
  std::string mime_type;
  std::string managed_relative_path;
  std::optional<std::string> cover_relative_path;
};

struct ReadyCloudFile {
  std::string format;
  std::string content_hash;
  std::string source_file_name;
  std::string source_file_name_key;
  std::string publication_type;
};


struct NewTransferTask {
  std::string task_id;
  std::string account_id;
  std::string cloud_publication_id;
  std::string direction;
  std::int64_t bytes_total = 0;
  std::optional<std::string> temporary_relative_path;
  std::optional<std::string> local_publication_id;
  std::optional<std::string> source_relative_path;
  std::optional<std::string> expected_sha256;
  std::optional<std::string> mime_type;
  std::optional<std::string> file_extension;
};

// The web form of the list: the fields in the record's order, `errorKey` written as null when absent.
boost::json::value transfer_tasks_json(const std::vector<ReaderTransferTaskDto>& tasks);

// Tasks.
LibraryResult<std::vector<ReaderTransferTaskDto>> list_transfer_tasks(const AppState& state);
LibraryResult<std::string> load_transfer_state(const AppState& state, std::string_view task_id);
LibraryResult<std::optional<std::pair<std::string, std::string>>> find_open_transfer_task(
    const AppState& state, std::string_view account_id, std::string_view cloud_publication_id,
    std::string_view direction);
LibraryResult<void> insert_transfer_task(const AppState& state, const NewTransferTask& task);
LibraryResult<TransferTaskRecord> load_transfer_task(const AppState& state, std::string_view task_id,
                                                     std::string_view account_id);
LibraryResult<void> set_transfer_state_and_error(const AppState& state, std::string_view task_id,
                                                 std::string_view new_state,
                                                 const std::optional<std::string>& error_key);
LibraryResult<void> set_transfer_state(const AppState& state, std::string_view task_id, std::string_view account_id,
                                       std::string_view new_state);
LibraryResult<void> resume_transfer_task(const AppState& state, std::string_view task_id,
                                         std::string_view account_id);
LibraryResult<void> update_transfer_progress(const AppState& state, std::string_view task_id,
                                             std::int64_t bytes_total, std::int64_t bytes_completed);
LibraryResult<void> store_upload_id(const AppState& state, std::string_view task_id, std::string_view upload_id);
LibraryResult<void> complete_transfer(const AppState& state, std::string_view task_id, std::int64_t size);
LibraryResult<void> upsert_transfer_part(const AppState& state, std::string_view task_id, std::int64_t part_number,
                                         std::int64_t offset_bytes, std::int64_t size_bytes,
                                         std::string_view sha256, std::string_view part_state);

// Lookups.
LibraryResult<UploadSource> load_upload_source(const AppState& state, std::string_view account_id,
                                               std::string_view cloud_publication_id);
LibraryResult<ReadyCloudFile> load_ready_cloud_file(const AppState& state, std::string_view account_id,
                                                    std::string_view cloud_publication_id);
// The local publication a download of the cloud file replaces: the one bound to it, also when its file is another
// edition (the user chose the cloud's edition by starting the download; without a target the file would be imported
// beside the book and refused for its hash).
LibraryResult<std::optional<std::string>> find_download_target(const AppState& state, std::string_view account_id,
                                                               std::string_view cloud_publication_id);
LibraryResult<void> set_cloud_file_state(const AppState& state, std::string_view account_id,
                                         std::string_view cloud_publication_id, std::string_view file_state);
// The book file an upload completed is the cloud's file now: ready, and of the content that went up.
LibraryResult<void> set_uploaded_cloud_file(const AppState& state, std::string_view account_id,
                                            std::string_view cloud_publication_id, std::string_view content_hash);
LibraryResult<void> require_transfer_account(const AppState& state, std::string_view account_id);

struct PublicationEventStatus {
  std::string status;
  std::optional<std::string> last_error_key;
};
LibraryResult<std::optional<PublicationEventStatus>> query_publication_event_status(LibraryDatabase& db,
                                                                                   std::string_view account_id,
                                                                                   std::string_view event_id);
LibraryResult<std::optional<std::string>> query_paused_sync_error_key(LibraryDatabase& db,
                                                                      std::string_view account_id);
LibraryResult<bool> query_cloud_publication_deleted(LibraryDatabase& db, std::string_view account_id,
                                                    std::string_view cloud_publication_id);

}  // namespace brelm
