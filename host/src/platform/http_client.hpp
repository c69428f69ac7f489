// One HTTPS exchange over libcurl: a blocking call that sends one request and reads its answer under a size cap.
// TLS is always verified, curl never follows a redirect (the caller decides whether a hop may be taken), proxies
// are left to curl's defaults, and header values are checked before they are sent. Run it on the blocking pool.
#pragma once

#include <boost/system/result.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelm {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequestSpec {
  std::string method = "GET";  // "GET", "POST", "DELETE"
  std::string url;
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;  // sent as is; none sends no body
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};  // connecting until the last byte of the body
  std::size_t max_body_bytes = 1 << 20;
  bool https_only = true;
  std::optional<std::string> ca_file;  // none: the system's trust store
};

// What kind of failure stopped an exchange before a status line arrived.
enum class HttpFailureKind {
  timeout,  // a connect, total or socket time-out
  connect,  // name resolution, TCP connection or TLS handshake
  refused,  // the request was not sent: a bad header value, a scheme other than https, a malformed URL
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
