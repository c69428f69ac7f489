// Records of the cloud publication and transfer commands: transfer tasks, the cloud catalogue as the library
// merges it ("list_cloud_publication_projections") and the private-blob upload answer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record_io.hpp"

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
  // The cloud holds a ready book file other than this device's copy of the book (another edition, or another file
  // kept as the same book): the user chooses which one stays, no upload replaces it unasked.
  bool cloud_edition_differs = false;
};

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
