// Field tables of the transfer answers.
#include "reader_api/transfer_payloads.hpp"

#include "core/json/record_codec.hpp"

namespace brelm {
namespace {

// Maps the JSON of the transfer answers to their records, with one table per answer and a codec
// generated from each table at the end. The tables settle names and types only, and whether a
// member may be missing follows from its C++ type or its kind of entry. The list of uploaded parts
// uses the defaulted entry, so a session answer without it reads as having no parts yet.
constexpr auto UPLOAD_SESSION_RESPONSE_FIELDS = std::tuple{
    field("uploadId", &UploadSessionResponse::upload_id),
    field("state", &UploadSessionResponse::state),
    field("chunkSizeBytes", &UploadSessionResponse::chunk_size_bytes),
    field("maxParallelParts", &UploadSessionResponse::max_parallel_parts),
    field("partCount", &UploadSessionResponse::part_count),
    defaulted_field("uploadedParts", &UploadSessionResponse::uploaded_parts),
    field("blobId", &UploadSessionResponse::blob_id),
    field("deduplicated", &UploadSessionResponse::deduplicated),
};

// Here the blob id is a plain integer, while in the session answer above it is optional.
constexpr auto UPLOAD_COMPLETE_RESPONSE_FIELDS = std::tuple{
    field("blobId", &UploadCompleteResponse::blob_id),
    field("state", &UploadCompleteResponse::state),
    field("sha256", &UploadCompleteResponse::sha256),
    field("sizeBytes", &UploadCompleteResponse::size_bytes),
};

// Only the MIME type is optional here.
constexpr auto DOWNLOAD_TICKET_RESPONSE_FIELDS = std::tuple{
    field("ticket", &DownloadTicketResponse::ticket),        field("url", &DownloadTicketResponse::url),
    field("expiresAt", &DownloadTicketResponse::expires_at), field("sizeBytes", &DownloadTicketResponse::size_bytes),
    field("sha256", &DownloadTicketResponse::sha256),        field("mimeType", &DownloadTicketResponse::mime_type),
};

constexpr auto ONEDRIVE_PUBLIC_CONFIG_RESPONSE_FIELDS = std::tuple{
    field("clientId", &OneDrivePublicConfigResponse::client_id),
    field("authority", &OneDrivePublicConfigResponse::authority),
    field("scopes", &OneDrivePublicConfigResponse::scopes),
};

}  // namespace

// Each codec is tied to its table here, so a new member needs both a struct field and a table
// entry.
BRELM_DEFINE_RECORD(UploadSessionResponse, UPLOAD_SESSION_RESPONSE_FIELDS)
BRELM_DEFINE_RECORD(UploadCompleteResponse, UPLOAD_COMPLETE_RESPONSE_FIELDS)
BRELM_DEFINE_RECORD(DownloadTicketResponse, DOWNLOAD_TICKET_RESPONSE_FIELDS)
BRELM_DEFINE_RECORD(OneDrivePublicConfigResponse, ONEDRIVE_PUBLIC_CONFIG_RESPONSE_FIELDS)

}  // namespace brelm
