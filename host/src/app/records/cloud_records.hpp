// Records of the cloud publication and transfer commands: transfer tasks, the cloud catalogue as the library
// merges it ("list_cloud_publication_projections") and the private-blob upload answer; with the rules by which
// a projection's cover path, local readiness and shelf names are made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json/record_io.hpp"

namespace brelm {

// One transfer task of the signed-in account.
struct ReaderTransferTaskDto {
  std::string task_id;
  std::string cloud_publication_id;
  std::string direction;  // "UPLOAD" or "DOWNLOAD"
  std::string state;      // "PENDING", "RUNNING", "PAUSED", "ERROR", "COMPLETED" or "CANCELLED"
  std::uint64_t bytes_total = 0;  // 0 until known
  std::uint64_t bytes_completed = 0;
  std::optional<std::string> error_key;
  std::string updated_at;
};

// One cloud publication with its local state.
struct CloudPublicationProjectionDto {
  bool local_ready = false;
  std::uint64_t package_count = 0;
  std::uint64_t local_package_count = 0;
  std::string publication_type;  // "ebook" or "comic"
  std::string cloud_publication_id;
  std::optional<std::string> local_publication_id;  // none for a cloud-only entry
  std::string format;
  std::string title;
  std::string author;
  std::optional<std::string> cover_blob_id;
  std::optional<std::filesystem::path> cover_path;
  std::vector<std::string> shelf_names;
  std::optional<double> progression;
  std::optional<std::string> last_read_at;
  std::uint64_t size_bytes = 0;
  std::string resource_sync_policy;  // "BOOK_FILE" or "COMIC_PACKAGES"
  std::string cloud_file_state;      // "NONE" when a bound publication has no cloud record
  std::int64_t entity_version = 0;
  std::int64_t server_seq = 0;
  std::string file_resolution = "LOCAL";  // "LOCAL" or "CLOUD_PENDING"
};

// The local cover when its file exists under the data root; else the cached cloud cover
// "cloud-covers/<account>/<blob id>.jpg" when the blob id is all decimal digits and that file exists; else none.
std::optional<std::filesystem::path> projection_cover_path(const std::filesystem::path& data_root,
                                                           const std::optional<std::string>& stored_cover_path,
                                                           std::string_view account_id,
                                                           const std::optional<std::string>& cover_blob_id);

// False for a cloud-only entry and while the file is still to come from the cloud; else whether the managed file
// is present.
bool projection_local_ready(bool cloud_only, std::string_view file_resolution, bool managed_file_present);

// The stored shelf names, joined by U+001F, split with empty pieces dropped.
std::vector<std::string> split_shelf_names(std::string_view joined);

// Answer of "upload_reader_private_image", passed through from the server.
struct PrivateBlobResponse {
  std::int64_t blob_id = 0;
  std::string blob_type;  // "COVER" for a cover
  std::string sha256;     // hex
  std::uint64_t size_bytes = 0;
  std::optional<std::string> mime_type;
};

BRELM_DECLARE_RECORD(ReaderTransferTaskDto);
BRELM_DECLARE_RECORD(CloudPublicationProjectionDto);
BRELM_DECLARE_RECORD(PrivateBlobResponse);

}  // namespace brelm
