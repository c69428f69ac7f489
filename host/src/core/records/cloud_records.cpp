// Field tables of the cloud records.
#include "core/records/cloud_records.hpp"

#include "core/json/record_codec.hpp"

namespace brelm {
namespace {

// Maps the transfer task, the merged cloud catalogue entry and the private-blob answer to JSON. It
// holds no logic: each table pairs keys with members, and the definitions at the end bind the
// tables to the record types declared in the header. A member can be renamed without touching the
// JSON, but a changed key also has to change on the side that reads or sends it.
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

// Lists the members in the order of the struct, which makes the two easy to compare. Nothing in
// this file ties them together, so a member added to the struct needs its own line here to reach
// the JSON.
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
    field("cloudEditionDiffers", &CloudPublicationProjectionDto::cloud_edition_differs),
};

// The blob id is a signed 64-bit number here, whereas the catalogue entry above keeps coverBlobId
// as optional text, so code that carries an id from one to the other has to convert it. As the
// answer is passed through, these keys are the server's as well.
constexpr auto PRIVATE_BLOB_RESPONSE_FIELDS = std::tuple{
    field("blobId", &PrivateBlobResponse::blob_id),
    field("blobType", &PrivateBlobResponse::blob_type),
    field("sha256", &PrivateBlobResponse::sha256),
    field("sizeBytes", &PrivateBlobResponse::size_bytes),
    field("mimeType", &PrivateBlobResponse::mime_type),
};

}  // namespace

// Stands outside the unnamed namespace because other sources use these records through the
// header's declarations.
BRELM_DEFINE_RECORD(ReaderTransferTaskDto, READER_TRANSFER_TASK_FIELDS)
BRELM_DEFINE_RECORD(CloudPublicationProjectionDto, CLOUD_PUBLICATION_PROJECTION_FIELDS)
BRELM_DEFINE_RECORD(PrivateBlobResponse, PRIVATE_BLOB_RESPONSE_FIELDS)

}  // namespace brelm
