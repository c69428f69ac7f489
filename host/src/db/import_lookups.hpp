// Read-only questions that an import asks before and after it writes a publication, and that the start-up clean-up
// asks before it removes a managed folder: is this file name already in the library or in the signed-in account's
// cloud catalogue, did a deleted publication leave history worth restoring, and is a managed file or folder still in
// use. File names are compared by their file-name key (formats/file_name_key.hpp), for equality only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/library_error.hpp"
#include "core/records/library_records.hpp"
#include "db/library_database.hpp"

namespace brelm {

inline constexpr const char* MANAGED_FILE_OUTSIDE_DATA_ROOT = "托管文件不在应用数据目录内";
inline constexpr const char* RESOURCE_PATH_INVALID = "RESOURCE_PATH_INVALID";

// The local publication that holds the key, or none.
LibraryResult<std::optional<PublicationSummary>> find_publication_by_file_name_key(const AppState& state,
                                                                                   std::string_view key);

// A live entry of the active account's cloud catalogue with the key, as a stand-in record whose id is "cloud:"
// followed by the cloud id (no paths, progress or dates); none without an active account.
LibraryResult<std::optional<PublicationSummary>> find_cloud_publication_by_file_name_key(const AppState& state,
                                                                                         std::string_view key);

// The best deleted-publication history of this type and format that matches the new file by content hash or by
// file-name key and keeps something worth restoring: hash matches first, then the latest reading position, then the
// latest deletion. History of another account is never offered.
LibraryResult<std::optional<ImportHistoryCandidate>> find_deleted_history_candidate(const AppState& state,
                                                                                    std::string_view publication_type,
                                                                                    std::string_view format,
                                                                                    std::string_view content_hash,
                                                                                    std::string_view file_name_key);

// Whether some publication's stored file is the file at `absolute_path`, which must lie inside the data root.
LibraryResult<bool> is_managed_path_referenced(const AppState& state, const std::filesystem::path& absolute_path);

// Whether the folder at `absolute_folder` (inside the data root) holds the stored file of a publication other than
// `publication_id` (one with another source asset).
LibraryResult<bool> is_managed_path_shared(const AppState& state, std::string_view publication_id,
                                           const std::filesystem::path& absolute_folder);

// The same questions on a connection the caller holds, so that an import asks them inside its own write transaction
// and a batch of imports shares one connection.
LibraryResult<std::optional<PublicationSummary>> find_publication_by_file_name_key(
    LibraryDatabase& db, const std::filesystem::path& data_root, std::string_view key);
LibraryResult<std::optional<PublicationSummary>> find_cloud_publication_by_file_name_key(LibraryDatabase& db,
                                                                                         std::string_view key);
LibraryResult<std::optional<ImportHistoryCandidate>> find_deleted_history_candidate(LibraryDatabase& db,
                                                                                    std::string_view publication_type,
                                                                                    std::string_view format,
                                                                                    std::string_view content_hash,
                                                                                    std::string_view file_name_key);
// Whether the deleted publication was, for the signed-in account, the cloud publication `cloud_id`; false without
// one. A "same book" answer about that cloud publication then speaks for its deleted history too.
LibraryResult<bool> is_history_of_named_cloud_publication(LibraryDatabase& db,
                                                          const ImportHistoryCandidate& candidate,
                                                          const std::optional<std::string>& cloud_id);

}  // namespace brelm
