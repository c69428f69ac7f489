// Field tables of the cloud records and the projection rules.
#include "app/records/cloud_records.hpp"

#include <system_error>

#include "app/json/record_codec.hpp"
#include "platform/files.hpp"

namespace brelm {
namespace {

// Pairs each JSON key with its member. The keys are written out, so renaming a member leaves the
// JSON as it was, while editing a key changes it for whoever reads the record. A member without a
// row here has no key.
constexpr auto READER_TRANSFER_TASK_FIELDS = std::tuple{
    field("taskId", &ReaderTransferTaskDto::task_id),
    field("cloudPublicationId", &ReaderTransferTaskDto::cloud_publication_id),
    field("direction", &ReaderTransferTaskDto::direction),
    field("state", &ReaderTransferTaskDto::state),
    field("bytesTotal", &ReaderTransferTaskDto::bytes_total),
    field("bytesCompleted", &ReaderTransferTaskDto::bytes_completed),
    field("errorKey", &ReaderTransferTaskDto::error_key),
    field("updatedAt", &ReaderTransferTaskDto::updated_at),
};

constexpr auto CLOUD_PUBLICATION_PROJECTION_FIELDS = std::tuple{
    field("localReady", &CloudPublicationProjectionDto::local_ready),
    field("packageCount", &CloudPublicationProjectionDto::package_count),
    field("localPackageCount", &CloudPublicationProjectionDto::local_package_count),
    field("publicationType", &CloudPublicationProjectionDto::publication_type),
    field("cloudPublicationId", &CloudPublicationProjectionDto::cloud_publication_id),
    field("localPublicationId", &CloudPublicationProjectionDto::local_publication_id),
    field("format", &CloudPublicationProjectionDto::format),
    field("title", &CloudPublicationProjectionDto::title),
    field("author", &CloudPublicationProjectionDto::author),
    field("coverBlobId", &CloudPublicationProjectionDto::cover_blob_id),
    field("coverPath", &CloudPublicationProjectionDto::cover_path),
    field("shelfNames", &CloudPublicationProjectionDto::shelf_names),
    field("progression", &CloudPublicationProjectionDto::progression),
    field("lastReadAt", &CloudPublicationProjectionDto::last_read_at),
    field("sizeBytes", &CloudPublicationProjectionDto::size_bytes),
    field("resourceSyncPolicy", &CloudPublicationProjectionDto::resource_sync_policy),
    field("cloudFileState", &CloudPublicationProjectionDto::cloud_file_state),
    field("entityVersion", &CloudPublicationProjectionDto::entity_version),
    field("serverSeq", &CloudPublicationProjectionDto::server_seq),
    field("fileResolution", &CloudPublicationProjectionDto::file_resolution),
};

constexpr auto PRIVATE_BLOB_RESPONSE_FIELDS = std::tuple{
    field("blobId", &PrivateBlobResponse::blob_id),
    field("blobType", &PrivateBlobResponse::blob_type),
    field("sha256", &PrivateBlobResponse::sha256),
    field("sizeBytes", &PrivateBlobResponse::size_bytes),
    field("mimeType", &PrivateBlobResponse::mime_type),
};

// The error_code overload does not throw: a missing file, a folder or a path that cannot be
// examined all count as no file, and the cover search simply moves on.
bool regular_file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Empty text fails, and so do signs, spaces and dots: "007" passes, "-7" and "12a" do not. The
// digits are compared directly, so the locale plays no part.
bool all_decimal_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// These stand outside the unnamed namespace to match the declarations in the header, and below the
// tables they name.
BRELM_DEFINE_RECORD(ReaderTransferTaskDto, READER_TRANSFER_TASK_FIELDS)
BRELM_DEFINE_RECORD(CloudPublicationProjectionDto, CLOUD_PUBLICATION_PROJECTION_FIELDS)
BRELM_DEFINE_RECORD(PrivateBlobResponse, PRIVATE_BLOB_RESPONSE_FIELDS)

std::optional<std::filesystem::path> projection_cover_path(const std::filesystem::path& data_root,
                                                           const std::optional<std::string>& stored_cover_path,
                                                           std::string_view account_id,
                                                           const std::optional<std::string>& cover_blob_id) {
  // A stored path that the join rejects, or whose file has gone, does not end the search; the
  // cached cloud cover is tried next.
  if (stored_cover_path) {
    // Stored text goes through the data-root join, so a stored path can never point outside the data root.
    if (auto local = join_data_root(data_root, *stored_cover_path); local && regular_file_exists(*local)) return local;
  }
  // The id becomes a file name, so digits only keeps separators and dots out of it. Account "7"
  // with blob "42" looks for "cloud-covers/7/42.jpg" under the data root; nothing is downloaded
  // here.
  if (cover_blob_id && all_decimal_digits(*cover_blob_id)) {
    const std::string relative = "cloud-covers/" + std::string(account_id) + "/" + *cover_blob_id + ".jpg";
    if (auto cached = join_data_root(data_root, relative); cached && regular_file_exists(*cached)) return cached;
  }
  return std::nullopt;
}

// A pending file wins over one on disk: (false, "CLOUD_PENDING", true) gives false, while (false,
// "LOCAL", true) gives true. The match is exact, so any other resolution text leaves the answer to
// the file's presence.
bool projection_local_ready(bool cloud_only, std::string_view file_resolution, bool managed_file_present) {
  if (cloud_only || file_resolution == "CLOUD_PENDING") return false;
  return managed_file_present;
}

// Keeps the stored order and any duplicates, and copies each piece, so the result does not depend
// on `joined` staying alive. Empty input gives an empty list.
std::vector<std::string> split_shelf_names(std::string_view joined) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= joined.size()) {
    // With no separator left, find returns npos; clamping it to the size makes the last piece end
    // there and keeps `end + 1` from wrapping to 0, which would loop forever.
    const std::size_t end = std::min(joined.find('\x1F', start), joined.size());
    // For "A", two separators and "B" (size 4), the pieces are 0 to 1 "A", 2 to 2 dropped, 3 to 4
    // "B"; start then becomes 5 and the loop ends.
    if (end > start) names.emplace_back(joined.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

}  // namespace brelm
