// Request functions of the transfer and blob endpoints: parts of a publication upload (each with its own longer
// time-out), completing and aborting an upload session, the restore of a cloud publication, the comic package
// request, private blob uploads and blob content, and the ranged download of a publication file, whose body is
// streamed to the caller instead of being buffered. Every request carries the session token; an id that the server
// handed out goes into a path only as one plain segment. Blocking calls: run them on the runtime's blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/cloud_records.hpp"
#include "reader_api/reader_api_client.hpp"
#include "reader_api/transfer_payloads.hpp"

namespace brelm {

inline constexpr std::string_view UPLOAD_PART_FILE_NAME = "reader-upload-part";
inline constexpr std::string_view CONTENT_SHA256_HEADER = "X-Content-SHA256";
// A note image is at most this large; a blob body past the cap is cut off while it arrives.
inline constexpr std::size_t BLOB_CONTENT_LIMIT = std::size_t{8} << 20;
inline constexpr std::string_view BLOB_CONTENT_TOO_LARGE = "BLOB_CONTENT_TOO_LARGE";

// The id as one path segment: unreserved characters only and no dot segment, else none (the request is then not
// built and the call fails as "NETWORK_ERROR"), so an id can never add a segment, a query or a step up.
std::optional<std::string> path_segment(std::string_view id);

// POST "reader/uploads/{upload}/parts/{part}": the form part "file" ("reader-upload-part",
// application/octet-stream) with "X-Content-SHA256" set to `sha256_hex`, under the client's part time-out.
ReaderApiResult<void> upload_transfer_part(const ReaderApiClient& client, std::string_view token,
                                           std::string_view upload_id, std::uint64_t part_number,
                                           std::string_view bytes, std::string_view sha256_hex);
// The same part read from `size` bytes of the file at `offset` while it is sent, so it is never held in memory.
// A file that cannot be opened, or ends before the part does, fails the request as "NETWORK_ERROR" (the caller
// has already read the part once to hash it).
ReaderApiResult<void> upload_transfer_part_from_file(const ReaderApiClient& client, std::string_view token,
                                                     std::string_view upload_id, std::uint64_t part_number,
                                                     const std::filesystem::path& file, std::uint64_t offset,
                                                     std::uint64_t size, std::string_view sha256_hex);
// POST "reader/uploads/{upload}/complete" without a body.
ReaderApiResult<UploadCompleteResponse> complete_upload_session(const ReaderApiClient& client, std::string_view token,
                                                                std::string_view upload_id);
// DELETE "reader/uploads/{upload}".
ReaderApiResult<void> abort_upload_session(const ReaderApiClient& client, std::string_view token,
                                           std::string_view upload_id);
// POST "reader/publications/{cloud id}/restore" without a body.
ReaderApiResult<void> request_publication_restore(const ReaderApiClient& client, std::string_view token,
                                                  std::string_view cloud_publication_id);
// DELETE "reader/publications/{cloud id}": the publication goes into the cloud trash.
ReaderApiResult<void> request_publication_delete(const ReaderApiClient& client, std::string_view token,
                                                 std::string_view cloud_publication_id);
// POST `path` (used with "reader/publications/{cloud id}/comic") with the JSON text as its body.
ReaderApiResult<void> send_comic_package_request(const ReaderApiClient& client, std::string_view token,
                                                 std::string_view path, std::string json_body);

// POST "reader/blobs/covers" when `blob_type` is exactly "COVER", else "reader/blobs/annotation-attachments":
// the part "file" with the caller's file name and content type, then the text part "cloudPublicationId" when one
// is given. A content type that is no MIME type fails before anything is sent ("ANNOTATION_ATTACHMENT_INVALID").
ReaderApiResult<PrivateBlobResponse> upload_private_blob(const ReaderApiClient& client, std::string_view token,
                                                         std::string_view blob_type, std::string_view bytes,
                                                         std::string_view file_name, std::string_view mime_type,
                                                         const std::optional<std::string>& cloud_publication_id);

// GET "reader/blobs/{id}/content": the bytes of a 2xx answer, read under `max_bytes` (BLOB_CONTENT_TOO_LARGE past
// it); any other status gives the key of its status, replaced by the envelope's "errorKey" when it has one.
ReaderApiResult<std::string> fetch_blob_content(const ReaderApiClient& client, std::string_view token,
                                                std::int64_t blob_id, std::size_t max_bytes = BLOB_CONTENT_LIMIT);

// The head of a download that answered 200 or 206; its body went to the sink.
struct DownloadHead {
  std::uint16_t status = 0;
  std::vector<HttpHeader> headers;
};

// Takes the body bytes of a successful download as they arrive; false stops the download (NETWORK_ERROR).
using DownloadSink = std::function<bool(std::string_view chunk)>;

// GET of a ticket's download address (under the API base) from byte `start` to the end of the file: "Range:
// bytes=<start>-" when start is above 0, none from 0. Checking the content range, size and hash is the caller's.
// No total time limit: a transfer that stalls for the client's request time-out, like any failure before or while
// the body arrives, is "NETWORK_ERROR", retryable. Other statuses map as `map_api_error`, the key replaced by an
// envelope's "errorKey", or without an envelope by "TRANSFER_STATE_CONFLICT" (416), "CLOUD_FILE_NOT_READY" (404)
// or "OWNERSHIP_CONFLICT" (403), the retryable flag staying that of the status.
ReaderApiResult<DownloadHead> download_transfer_range(const ReaderApiClient& client, std::string_view token,
                                                      std::string_view path, std::uint64_t start,
                                                      const DownloadSink& sink);
// Judges the head of a 200 or 206 answer before any body byte reaches the sink; false drops the answer unread
// (the call then fails as "NETWORK_ERROR", and the caller knows why from its own check).
using DownloadHeadCheck = std::function<bool(std::uint16_t status, const std::vector<HttpHeader>& headers)>;
ReaderApiResult<DownloadHead> download_transfer_range(const ReaderApiClient& client, std::string_view token,
                                                      std::string_view path, std::uint64_t start,
                                                      const DownloadHeadCheck& accept_head, const DownloadSink& sink);

}  // namespace brelm
