// One HTTPS exchange over libcurl: a blocking call that sends one request and reads its answer under a size cap.
// TLS is always verified, curl never follows a redirect (the caller decides whether a hop may be taken), proxies
// are left to curl's defaults unless the caller turns them off, and header values are checked before they are sent. Run it on the blocking pool.
#pragma once

#include <boost/system/result.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelm {

struct HttpHeader {
  std::string name;
  std::string value;
};

// A request body read piece by piece while it is sent (a part of a large file), instead of being held in memory:
// `size` bytes; `read` copies the bytes from `offset` into the buffer and returns how many it copied (0 before the
// end aborts the exchange). Every attempt reads from offset 0 again.
struct StreamedBody {
  std::uint64_t size = 0;
  std::function<std::size_t(std::uint64_t offset, char* buffer, std::size_t capacity)> read;
};

struct HttpRequestSpec {
  std::string method = "GET";  // "GET", "POST", "DELETE"
  std::string url;
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;  // sent as is; none sends no body
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};  // connecting until the last byte of the body; 0: none
  // When both are above 0: a transfer slower than this many bytes per second for this long is cut off, the
  // guard of long downloads that have no total time limit.
  long low_speed_bytes_per_second = 0;
  std::chrono::seconds low_speed_time{0};
  std::size_t max_body_bytes = 1 << 20;
  bool https_only = true;
  std::optional<std::string> ca_file;  // none: the system's trust store
  // Fixed addresses for host names, as "host:port:addr[,addr...]": the connection then goes only to these.
  std::vector<std::string> resolve_entries;
  // True ignores the proxy settings of the environment (http_proxy, https_proxy, ALL_PROXY and the like).
  bool ignore_environment_proxy = false;
  // True sends the path exactly as written: "/./" and "/../" are not squashed (object keys may hold them).
  bool path_as_is = false;
  // Set by another thread to abandon the exchange: it stops within a few hundred milliseconds, whether it is
  // connecting, waiting for the answer or reading the body, and fails with `HttpFailureKind::cancelled`.
  std::shared_ptr<const std::atomic<bool>> cancelled;
  // Called once when the head of the final answer has arrived (interim 1xx answers are skipped); false stops the
  // exchange there, before any byte of its body is read.
  std::function<bool(std::uint16_t status, const std::vector<HttpHeader>& headers)> on_head;
  // When set, body bytes are handed here as they arrive instead of being kept in the response (`max_body_bytes`
  // then does not apply); false stops the exchange.
  std::function<bool(std::string_view chunk)> on_body_chunk;
  std::optional<StreamedBody> streamed_body;  // in place of `body`
};

// What kind of failure stopped an exchange before a status line arrived.
enum class HttpFailureKind {
  timeout,  // a connect, total or socket time-out
  connect,  // name resolution, TCP connection or TLS handshake
  refused,  // the request was not sent: a bad header value, a scheme other than https, a malformed URL
  cancelled,  // the caller's cancel flag was set
  other,    // any other transport failure
};

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::other;
  std::string detail;  // curl's text, for logs; never shown to the user
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::vector<HttpHeader> headers;  // of the final answer, names as sent
  std::string body;
  // False when the body could not be read whole: the connection broke, the time-out ran out while reading, or
  // the body went past `max_body_bytes` (`body_too_large` then says so).
  bool body_complete = true;
  bool body_too_large = false;
  bool stopped_by_caller = false;  // `on_head` or `on_body_chunk` said stop
  // Why the body could not be read whole, when the transport broke off (not for a stop or the size cap).
  std::optional<HttpFailure> body_failure;

  // The first header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

using HttpResult = boost::system::result<HttpResponse, HttpFailure>;

// True when `value` may stand in a header: horizontal tab, visible ASCII, space and bytes from 0x80; no other
// control character and no DEL (so no CR or LF can split the header).
bool is_valid_header_value(std::string_view value);

// Whether the HTTP library could be set up for this process (done once, on first use).
bool http_client_available();

// Sends the request and reads the answer. A status line that arrived always gives a response, whatever the
// status and whether the body could be read.
HttpResult perform_http_request(const HttpRequestSpec& request);

}  // namespace brelm
