// The transfer answers of the reader API: upload sessions and their completion, download tickets, and the public
// OneDrive configuration. The private-blob answer is a command record (core/records/cloud_records.hpp) read by the
// same rules. The readers check shape and type only; the transfer code checks states, hashes and sizes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record_io.hpp"
#include "core/records/cloud_records.hpp"

namespace brelm {

struct UploadSessionResponse {
  std::optional<std::string> upload_id;
  std::string state;  // "COMPLETED": the server already holds the file
  std::uint64_t chunk_size_bytes = 0;
  std::uint64_t max_parallel_parts = 0;
  std::uint64_t part_count = 0;
  std::vector<std::uint64_t> uploaded_parts;  // part numbers from 1; absent: empty; null refused
  std::optional<std::int64_t> blob_id;
  bool deduplicated = false;
};

struct UploadCompleteResponse {
  std::int64_t blob_id = 0;
  std::string state;  // "READY": the file is stored
  std::string sha256;
  std::uint64_t size_bytes = 0;
};

struct DownloadTicketResponse {
  std::string ticket;
  std::string url;         // fetched with ranged requests, under the API base
  std::string expires_at;  // RFC 3339 as the server wrote it
  std::uint64_t size_bytes = 0;
  std::string sha256;
  std::optional<std::string> mime_type;
};

struct OneDrivePublicConfigResponse {
  std::string client_id;
  std::string authority;
  std::vector<std::string> scopes;
};

BRELM_DECLARE_RECORD(UploadSessionResponse);
BRELM_DECLARE_RECORD(UploadCompleteResponse);
BRELM_DECLARE_RECORD(DownloadTicketResponse);
BRELM_DECLARE_RECORD(OneDrivePublicConfigResponse);

}  // namespace brelm
