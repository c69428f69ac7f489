// The ranged download over the shared request building and send.
#include "reader_api/transfer_requests.hpp"

#include <algorithm>

#include "reader_api/api_response.hpp"

namespace brelm {
namespace {

// A failed download's body is an envelope at most; a success holds the range.
constexpr std::uint64_t MIN_DOWNLOAD_BODY_CAP = 64 * 1024;

ReaderApiError failed_download_error(const HttpResponse& answer) {
  ReaderApiError error = map_api_error(answer.status);
  std::optional<EnvelopeHead> head;
  if (answer.body_complete) head = parse_envelope(answer.body, PayloadReader{});
  if (head) {
    if (head->error_key) error.error_key = *head->error_key;
    return error;
  }
  switch (answer.status) {
    case 416:
      error.error_key = "TRANSFER_STATE_CONFLICT";
      break;
    case 404:
      error.error_key = "CLOUD_FILE_NOT_READY";
      break;
    case 403:
      error.error_key = "OWNERSHIP_CONFLICT";
      break;
    default:
      break;
  }
  return error;
}

}  // namespace

ReaderApiResult<std::string> download_transfer_range(const ReaderApiClient& client, std::string_view path,
                                                     std::string_view token, std::uint64_t first, std::uint64_t last) {
  if (last < first) return network_api_error();
  auto request = build_api_request(client, HttpMethod::get, path);
  if (!request) return network_api_error();
  request->headers.push_back({"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last)});
  attach_session_token(*request, token);
  const std::uint64_t span = last - first + 1;
  request->max_body_bytes = static_cast<std::size_t>(std::max(span, MIN_DOWNLOAD_BODY_CAP));
  auto answer = send_api_request(*request);
  if (!answer) return answer.error();
  if (answer->status == 200 || answer->status == 206) {
    if (!answer->body_complete) return map_api_error(answer->status);
    return ReaderApiResult<std::string>(boost::system::in_place_value, std::move(answer->body));
  }
  return failed_download_error(*answer);
}

}  // namespace brelm
