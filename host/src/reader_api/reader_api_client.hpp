// The reader API client: the base URL under which every endpoint path is resolved, the fixed client settings, the
// building of a request that can never leave the base URL, the session-token header, the error value of every
// failed call with the two mappings that make one, and the resolution of avatar addresses found in answers.
#pragma once

#include <boost/system/result.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library_error.hpp"
#include "platform/http_client.hpp"

namespace brelm {

// The reader-account server's API root. Fixed in the build; test builds hand the client another base URL.
inline constexpr std::string_view DEFAULT_READER_API_BASE_URL = "https://reader.brelm.app/api/";
// The base URL this process talks to: the built-in one. The test build alone may point it at a loopback server
// (with the certificate authority that server's certificate needs) for end-to-end runs of the real app.
std::string configured_reader_api_base_url();
inline constexpr std::string_view READER_API_USER_AGENT = "Brelm-Reader/0.9.3";
inline constexpr std::string_view SESSION_TOKEN_HEADER = "BRelmToken";

// An answer body is read under a cap: account answers are small; sync answers (a first-sync snapshot) may be
// large, so requests under "reader/sync/" get the larger cap.
inline constexpr std::size_t READER_API_BODY_LIMIT = std::size_t{4} << 20;
inline constexpr std::size_t READER_API_SYNC_BODY_LIMIT = std::size_t{64} << 20;
// The first-sync snapshot is the whole account in one answer and the only way a first sync can finish, so a
// library that outgrows the sync cap must not lock its account out for good: that one answer gets a cap of its
// own, far above any page of changes.
inline constexpr std::size_t READER_API_BOOTSTRAP_BODY_LIMIT = std::size_t{1} << 30;
inline constexpr int READER_API_MAX_REDIRECTS = 10;

inline constexpr std::string_view READER_API_URL_INVALID = "Reader API 地址无效";
inline constexpr std::string_view READER_API_HTTPS_REQUIRED = "Reader API 必须使用 HTTPS";
inline constexpr std::string_view READER_API_PATH_INVALID = "Reader API 路径无效";
inline constexpr std::string_view READER_API_PATH_OUTSIDE = "Reader API 路径越界";

struct ReaderApiClient {
  std::string base_url;  // always ends in exactly one "/"
  bool https_only = true;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds request_timeout{30'000};  // the whole exchange, redirects included
  // A part of a publication upload is several megabytes sent in one request; it gets this limit instead.
  std::chrono::milliseconds part_upload_timeout{120'000};
};

// The error of every reader API call: an error key (ours, or the server's passed on as it came) and whether the
// same call may succeed later without the user changing anything.
// Not an aggregate, so that a result of a text payload never mistakes the text for an error.
struct ReaderApiError {
  ReaderApiError() = default;
  ReaderApiError(std::string key, bool can_retry) : error_key(std::move(key)), retryable(can_retry) {}
  std::string error_key;
  bool retryable = false;
  friend bool operator==(const ReaderApiError&, const ReaderApiError&) = default;
};

template <class T>
using ReaderApiResult = boost::system::result<T, ReaderApiError>;

enum class HttpMethod { get, post, delete_ };

// A request for one API address, still open: the caller adds a body and the token header, then sends it.
struct ApiRequest {
  ReaderApiClient client;
  HttpMethod method = HttpMethod::get;
  std::string url;  // under the client's base URL
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;
  std::size_t max_body_bytes = READER_API_BODY_LIMIT;  // READER_API_SYNC_BODY_LIMIT under "reader/sync/"
  // In place of the client's request time-out for this request alone.
  std::optional<std::chrono::milliseconds> timeout;
  // A long download has no total limit: it is cut off when fewer than `stall_bytes_per_second` arrive for
  // `stall_time` (both set), and then fails like any request that got no answer.
  long stall_bytes_per_second = 0;
  std::chrono::seconds stall_time{0};
  // Streaming of the body, handed to the HTTP layer unchanged (see HttpRequestSpec): the head of the final answer
  // (redirects are followed first), then its body bytes as they arrive.
  std::function<bool(std::uint16_t status, const std::vector<HttpHeader>& headers)> on_head;
  std::function<bool(std::string_view chunk)> on_body_chunk;
  std::optional<StreamedBody> streamed_body;  // in place of `body` (an upload part read from its file)
};

// Trailing "/" removed, exactly one appended, then checked: "Reader API 地址无效" for a text that is not a URL,
// "Reader API 必须使用 HTTPS" for another scheme or no host.
LibraryResult<ReaderApiClient> build_reader_api_client(std::string_view base_url);

// One leading "/" dropped, the rest resolved against the base URL; "Reader API 路径无效" when it does not resolve,
// "Reader API 路径越界" when the result has another origin or lies outside the base path.
LibraryResult<ApiRequest> build_api_request(const ReaderApiClient& client, HttpMethod method, std::string_view path);

// A JSON body (camelCase members), sent with the content type "application/json".
void attach_json_body(ApiRequest& request, std::string json_text);
// The session token exactly as the credential store holds it. A token that cannot stand in a header makes the
// send fail with "NETWORK_ERROR".
void attach_session_token(ApiRequest& request, std::string_view token);

ReaderApiError network_api_error();
// The error of an answer that carried no readable envelope, by its status.
ReaderApiError map_api_error(std::uint16_t status);
// The error of a request that got no answer: time-out first, then a failure while connecting.
ReaderApiError map_transport_error(const HttpFailure& failure);

// The process is ending: every request in flight is abandoned (curl's progress callback sees the flag about once a
// second, whatever the network does) and none is sent any more; both fail as "NETWORK_ERROR" (retryable), so what
// they carried stays in the outbox or the transfer task and is sent again after the next start. For good.
void stop_reader_api_requests();
bool reader_api_requests_stopped();
#ifdef BRELM_TEST_SEAMS
void resume_reader_api_requests_for_tests();  // the next start-up, within one test process
#endif

// Sends the request and reads the answer (body under the request's cap). Redirects are followed here, at most 10
// in a row, and only to an https address on the base URL's origin under its path, so the session token never
// reaches another server; any other redirect fails as "NETWORK_ERROR". A failure before a status line arrived is
// mapped by `map_transport_error`.
ReaderApiResult<HttpResponse> send_api_request(const ApiRequest& request);

// The avatar address of an answer made absolute: an https address on the base origin under the base path, or none.
std::optional<std::string> resolve_avatar_url(const ReaderApiClient& client, std::string_view avatar);

}  // namespace brelm
