// The transfer and blob endpoints over the shared request building, envelope decoding and send.
#include "reader_api/transfer_requests.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

#include "reader_api/api_response.hpp"
#include "reader_api/multipart_form.hpp"

namespace brelm {
namespace {

// A failed download or blob answer is an envelope at most; more is not read.
constexpr std::size_t FAILED_BODY_CAP = 64 * 1024;

// The status error with the key of an envelope, or for a download without one, the key of its status.
ReaderApiError failed_transfer_error(std::uint16_t status, std::string_view body, bool body_complete,
                                     bool download) {
  // The status alone decides the retryable flag; an envelope that is found replaces only the key.
  ReaderApiError error = map_api_error(status);
  std::optional<EnvelopeHead> head;
  // A body that was cut off is not parsed, so it counts as having no envelope.
  if (body_complete) head = parse_envelope(body, PayloadReader{});
  if (head) {
    if (head->error_key) error.error_key = *head->error_key;
    return error;
  }
  if (!download) return error;
  // Reached only by a download whose answer had no readable envelope. These three statuses get a
  // fixed key and are not retried; for example, a bare 404 becomes "CLOUD_FILE_NOT_READY". Other
  // statuses keep the general mapping.
  switch (status) {
    case 416:
      return {"TRANSFER_STATE_CONFLICT", false};
    case 404:
      return {"CLOUD_FILE_NOT_READY", false};
    case 403:
      return {"OWNERSHIP_CONFLICT", false};
    default:
      return error;
  }
}

// The request for "<prefix><id><suffix>"; an id that cannot stand as one path segment builds nothing.
LibraryResult<ApiRequest> request_for(const ReaderApiClient& client, HttpMethod method, std::string_view prefix,
                                      std::string_view id = {}, std::string_view suffix = {}) {
  // A prefix ending in "/" demands an id, so an empty one fails instead of addressing the whole
  // collection. For instance "reader/uploads/", "ab1" and "/parts/3" give
  // "reader/uploads/ab1/parts/3". With any other prefix the id is ignored.
  std::string path(prefix);
  if (!prefix.empty() && prefix.back() == '/') {
    auto segment = path_segment(id);
    if (!segment) return LibraryError::other(std::string(READER_API_PATH_INVALID));
    path += *segment;
  }
  path += suffix;
  return build_api_request(client, method, path);
}

// Takes the build result as it comes, so callers can pass request_for(...) directly; the text of a
// build error is dropped in favour of network_api_error().
ReaderApiResult<void> send_empty(LibraryResult<ApiRequest> request, std::string_view token) {
  if (!request) return network_api_error();
  return decode_empty_api_response(std::move(*request), token);
}

}  // namespace

std::optional<std::string> path_segment(std::string_view id) {
  // Only unreserved characters, and never a dot segment: the URL resolution decodes percent-escapes while it
  // removes dot segments, so an escaped "/" or ".." could still move the request to another endpoint.
  if (id.empty() || id.find_first_not_of('.') == std::string_view::npos) return std::nullopt;
  // The id is refused, not escaped, when one character falls outside the set. "a..b" passes, since
  // only ids made up entirely of dots were refused above.
  for (unsigned char c : id) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (!unreserved) return std::nullopt;
  }
  return std::string(id);
}

// Sends a part that is already in memory. The bytes are copied into the form, so a part costs a
// multiple of its size in memory while it is sent; the variant below reads from the file instead.
ReaderApiResult<void> upload_transfer_part(const ReaderApiClient& client, std::string_view token,
                                           std::string_view upload_id, std::uint64_t part_number,
                                           std::string_view bytes, std::string_view sha256_hex) {
  auto form = build_multipart_form({FormPart{"file", std::string(UPLOAD_PART_FILE_NAME),
                                             std::string("application/octet-stream"), std::string(bytes)}});
  auto request = request_for(client, HttpMethod::post, "reader/uploads/", upload_id,
                             "/parts/" + std::to_string(part_number));
  if (!request) return network_api_error();
  request->headers.push_back({std::string(CONTENT_SHA256_HEADER), std::string(sha256_hex)});
  attach_multipart_form(*request, std::move(form));
  // Replaces the client's 30 second default with the longer part limit, 120 seconds by default.
  request->timeout = client.part_upload_timeout;
  return decode_empty_api_response(std::move(*request), token);
}

ReaderApiResult<void> upload_transfer_part_from_file(const ReaderApiClient& client, std::string_view token,
                                                     std::string_view upload_id, std::uint64_t part_number,
                                                     const std::filesystem::path& file, std::uint64_t offset,
                                                     std::uint64_t size, std::string_view sha256_hex) {
  // The form of an empty part, cut where its content would stand: the file's bytes go between head and tail.
  auto form = build_multipart_form({FormPart{"file", std::string(UPLOAD_PART_FILE_NAME),
                                             std::string("application/octet-stream"), std::string()}});
  // The first blank line ends the headers of the only form part. The cut lies just after its four
  // bytes, so the head ends with the headers and the tail starts with the line break before the
  // closing boundary.
  const std::size_t cut = form.body.find("\r\n\r\n") + 4;
  auto head = std::make_shared<const std::string>(form.body.substr(0, cut));
  auto tail = std::make_shared<const std::string>(form.body.substr(cut));
  // The reader below holds shared pointers because it outlives this scope's names once moved into
  // the request, and because a lambda that captured a std::ifstream by value could not be copied.
  auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
  if (!*in) return network_api_error();
  auto request = request_for(client, HttpMethod::post, "reader/uploads/", upload_id,
                             "/parts/" + std::to_string(part_number));
  if (!request) return network_api_error();
  request->headers.push_back({std::string(CONTENT_SHA256_HEADER), std::string(sha256_hex)});
  // The boundary named in this content type must be the one in head and tail, so it comes from the
  // same form.
  request->headers.push_back({"Content-Type", std::move(form.content_type)});
  StreamedBody body;
  // The size counts the form text as well as the file bytes. With a head of 150, a part of 1000
  // and a tail of 40 bytes it is 1190.
  body.size = head->size() + size + tail->size();
  // Serves any position without relying on the previous call, and one call never crosses from one
  // section into the next. With the sizes 150, 1000 and 40, position 1160 becomes 1010 after the
  // head and 10 after the file bytes, so at most 30 bytes of the tail are copied. At position 1190
  // the result is 0.
  body.read = [head, tail, in, offset, size](std::uint64_t at, char* buffer, std::size_t capacity) -> std::size_t {
    if (at < head->size()) {
      const std::size_t n = std::min<std::size_t>(capacity, head->size() - at);
      std::memcpy(buffer, head->data() + at, n);
      return n;
    }
    at -= head->size();
    if (at < size) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, size - at));
      // A read that ran into the end of the file leaves the fail bit set, and seekg would then do
      // nothing; clearing it first lets an earlier position be read again.
      in->clear();
      // The position is relative to this part, so the part's offset in the file is added.
      in->seekg(static_cast<std::streamoff>(offset + at));
      in->read(buffer, static_cast<std::streamsize>(n));
      // Reports the bytes really read, which may be fewer than requested.
      return static_cast<std::size_t>(std::max<std::streamsize>(in->gcount(), 0));
    }
    at -= size;
    const std::size_t n = std::min<std::size_t>(capacity, tail->size() - at);
    std::memcpy(buffer, tail->data() + at, n);
    return n;
  };
  request->streamed_body = std::move(body);
  request->timeout = client.part_upload_timeout;
  return decode_empty_api_response(std::move(*request), token);
}

ReaderApiResult<UploadCompleteResponse> complete_upload_session(const ReaderApiClient& client, std::string_view token,
                                                                std::string_view upload_id) {
  auto request = request_for(client, HttpMethod::post, "reader/uploads/", upload_id, "/complete");
  if (!request) return network_api_error();
  return decode_api_response<UploadCompleteResponse>(std::move(*request), token);
}

ReaderApiResult<void> abort_upload_session(const ReaderApiClient& client, std::string_view token,
                                           std::string_view upload_id) {
  // No suffix is given, so the DELETE addresses the session itself.
  return send_empty(request_for(client, HttpMethod::delete_, "reader/uploads/", upload_id), token);
}

ReaderApiResult<void> request_publication_delete(const ReaderApiClient& client, std::string_view token,
                                                 std::string_view cloud_publication_id) {
  return send_empty(request_for(client, HttpMethod::delete_, "reader/publications/", cloud_publication_id), token);
}

ReaderApiResult<void> request_publication_restore(const ReaderApiClient& client, std::string_view token,
                                                  std::string_view cloud_publication_id) {
  return send_empty(
      request_for(client, HttpMethod::post, "reader/publications/", cloud_publication_id, "/restore"), token);
}

ReaderApiResult<void> send_comic_package_request(const ReaderApiClient& client, std::string_view token,
                                                 std::string_view path, std::string json_body) {
  // The path comes whole from the caller and skips the segment check; build_api_request still
  // keeps it under the base URL.
  auto request = build_api_request(client, HttpMethod::post, path);
  if (!request) return network_api_error();
  attach_json_body(*request, std::move(json_body));
  return decode_empty_api_response(std::move(*request), token);
}

ReaderApiResult<PrivateBlobResponse> upload_private_blob(const ReaderApiClient& client, std::string_view token,
                                                         std::string_view blob_type, std::string_view bytes,
                                                         std::string_view file_name, std::string_view mime_type,
                                                         const std::optional<std::string>& cloud_publication_id) {
  // Every blob type other than "COVER" goes to the attachment endpoint.
  const char* path = blob_type == "COVER" ? "reader/blobs/covers" : "reader/blobs/annotation-attachments";
  // Checked before anything is built, since the type is written into the form; the error is final
  // because the same input would fail again.
  if (!is_valid_mime_type(mime_type)) return ReaderApiError{"ANNOTATION_ATTACHMENT_INVALID", false};
  std::vector<FormPart> parts{FormPart{"file", std::string(file_name), std::string(mime_type), std::string(bytes)}};
  // A plain text field, with neither file name nor MIME type; it is left out entirely when there
  // is no publication.
  if (cloud_publication_id) parts.push_back(FormPart{"cloudPublicationId", {}, {}, *cloud_publication_id});
  auto request = build_api_request(client, HttpMethod::post, path);
  if (!request) return network_api_error();
  attach_multipart_form(*request, build_multipart_form(parts));
  return decode_api_response<PrivateBlobResponse>(std::move(*request), token);
}

ReaderApiResult<std::string> fetch_blob_content(const ReaderApiClient& client, std::string_view token,
                                                std::int64_t blob_id, std::size_t max_bytes) {
  auto request = build_api_request(client, HttpMethod::get, "reader/blobs/" + std::to_string(blob_id) + "/content");
  if (!request) return network_api_error();
  attach_session_token(*request, token);
  // The cap never drops below that of an error envelope. With a limit of 1000 bytes up to 65536
  // are still read, so a failed answer keeps its error key, and the size check below enforces the
  // 1000 on success.
  request->max_body_bytes = std::max(max_bytes, FAILED_BODY_CAP);
  auto answer = send_api_request(*request);
  if (!answer) return answer.error();
  if (answer->status >= 200 && answer->status <= 299) {
    // Tested before completeness, so that an oversized blob gives the final "too large" error and
    // not a retryable network error.
    if (answer->body_too_large || answer->body.size() > max_bytes) {
      return ReaderApiError{std::string(BLOB_CONTENT_TOO_LARGE), false};
    }
    if (!answer->body_complete) return network_api_error();
    // The in-place tag names the value side of the result, so the text cannot be taken for an
    // error.
    return ReaderApiResult<std::string>(boost::system::in_place_value, std::move(answer->body));
  }
  return failed_transfer_error(answer->status, answer->body, answer->body_complete, false);
}

ReaderApiResult<DownloadHead> download_transfer_range(const ReaderApiClient& client, std::string_view token,
                                                      std::string_view path, std::uint64_t start,
                                                      const DownloadSink& sink) {
  // An empty check makes the other overload accept every 200 and 206.
  return download_transfer_range(client, token, path, start, DownloadHeadCheck{}, sink);
}

ReaderApiResult<DownloadHead> download_transfer_range(const ReaderApiClient& client, std::string_view token,
                                                      std::string_view path, std::uint64_t start,
                                                      const DownloadHeadCheck& accept_head, const DownloadSink& sink) {
  auto request = build_api_request(client, HttpMethod::get, path);
  if (!request) return network_api_error();
  // A start of 500 sends "bytes=500-", everything from byte 500 on. HTTP lets a server ignore this
  // and answer 200 with the whole content, so the returned status tells the caller where the bytes
  // begin.
  if (start > 0) request->headers.push_back({"Range", "bytes=" + std::to_string(start) + "-"});
  attach_session_token(*request, token);
  request->stall_bytes_per_second = 1;
  // The default request time-out of 30000 ms gives 30 seconds without progress. The cast drops
  // fractions, so 500 ms would become 0; the lower bound of one second keeps the stall limit
  // switched on.
  request->stall_time = std::max(std::chrono::seconds{1},
                                 std::chrono::duration_cast<std::chrono::seconds>(client.request_timeout));

  DownloadHead head;
  std::string failed_body;
  bool failed_body_cut = false;
  bool success = false;
  // Runs before any body chunk and sets the flag that decides where chunks go. The callbacks
  // capture locals by reference, which holds because the send finishes before this function
  // returns.
  request->on_head = [&](std::uint16_t status, const std::vector<HttpHeader>& headers) {
    head.status = status;
    head.headers = headers;
    success = status == 200 || status == 206;
    if (success && accept_head) return accept_head(status, headers);
    return true;
  };
  request->on_body_chunk = [&](std::string_view chunk) {
    if (success) return sink(chunk);
    // Bytes of a failed answer never reach the sink, so an error text cannot end up in the
    // downloaded file. A chunk that would pass the cap stops the transfer and is not stored.
    if (failed_body.size() + chunk.size() > FAILED_BODY_CAP) {
      failed_body_cut = true;
      return false;
    }
    failed_body.append(chunk);
    return true;
  };
  auto answer = send_api_request(*request);
  // Whatever kept the answer from arriving whole, time-outs included, is a network failure to retry.
  if (!answer) return network_api_error();
  if (success) {
    // The sink may already have taken some bytes by now, so receiving data does not mean success;
    // only a returned head does.
    if (!answer->body_complete) return network_api_error();
    return head;
  }
  // An error body cut at the cap is treated as incomplete, which leaves the key to the status.
  const bool complete = answer->body_complete && !failed_body_cut;
  return failed_transfer_error(answer->status, failed_body, complete, true);
}

}  // namespace brelm
