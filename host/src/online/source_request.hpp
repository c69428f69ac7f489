// The one guarded request of the WebDAV and OPDS sources: the URL policy on the first URL and on every redirect
// target, host names resolved here and every address tested, each connection pinned to the tested addresses,
// redirects followed by this code (at most five), credentials sent only while the request stays on the source's
// own origin, proxies of the environment ignored, and failures turned into source error keys.
// Blocking: run it on the blocking pool. The final answer's head and body go to the caller's callbacks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library_error.hpp"
#include "online/source_login.hpp"
#include "platform/http_client.hpp"

namespace brelm {

inline constexpr std::string_view SOURCE_USER_AGENT = "Brelm-Reader/0.9.3";
inline constexpr std::chrono::seconds SOURCE_CONNECT_TIMEOUT{15};
inline constexpr std::chrono::seconds SOURCE_REQUEST_TIMEOUT{120};
inline constexpr int SOURCE_MAX_REDIRECTS = 5;

// Basic (user name, optional password) or Bearer (token) credentials of a source. A user name and password go as
// Basic with the first request, or as Digest once the server has asked for it (`login` remembers which, for every
// request of the source; without it each request learns on its own).
struct SourceAuth {
  enum class Scheme { basic, bearer };
  Scheme scheme = Scheme::basic;
  std::string user_name;
  std::optional<std::string> password;
  std::string token;
  std::shared_ptr<SourceLogin> login;

  static SourceAuth basic(std::string user, std::optional<std::string> password) {
    return {Scheme::basic, std::move(user), std::move(password), {}};
  }
  static SourceAuth bearer(std::string token) { return {Scheme::bearer, {}, {}, std::move(token)}; }
};

// The head of the final (2xx) answer.
struct SourceResponseHead {
  std::uint16_t status = 0;
  std::vector<HttpHeader> headers;
  std::string final_url;  // the URL that gave this answer, after any redirects

  std::optional<std::string> header(std::string_view name) const;
  // Content-Length read as a decimal number; none when absent or not a number.
  std::optional<std::uint64_t> content_length() const;
};

struct SourceRequest {
  std::string method = "GET";
  std::string url;  // absolute
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;
  std::string credential_origin;  // only this URL's origin receives `auth`
  std::optional<SourceAuth> auth;
  bool allow_insecure_http = false;
  // A file download: no total time limit, a stalled transfer is cut off by a low-speed limit instead.
  bool long_download = false;
  // Sees the final answer's head before its body is read; an error ends the request with that error.
  std::function<LibraryResult<void>(const SourceResponseHead&)> on_head;
  // Each piece of the final answer's body; an error ends the request with that error. None: the body is not read.
  std::function<LibraryResult<void>(std::string_view)> on_body_chunk;
  // False: a 3xx answer is final like any other refusal (a signed request is valid for one URL only).
  bool follow_redirects = true;
  // When set, a final answer outside 2xx has its body read (at most 64 KiB) and handed here, and the error this
  // returns ends the request instead of the status map's key.
  std::function<LibraryError(std::uint16_t status, std::string_view body)> on_error_answer;
  // The path is sent exactly as written (no dot-segment squashing).
  bool path_as_is = false;
  // The owner's cancel flag: once set, the request stops within a second with ONLINE_IMPORT_CANCELED.
  std::shared_ptr<const std::atomic<bool>> cancelled;
};

// A cancel flag shared between an operation and whoever may abandon it.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
inline CancelFlag new_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }
inline bool is_cancelled(const std::shared_ptr<const std::atomic<bool>>& flag) { return flag && flag->load(); }

// The settings every source client has (user agent, time limits, no automatic redirects, no proxies).
HttpRequestSpec build_source_http_client();

// Sends the request and follows redirects; the head of the final answer, with its body already handed to
// `on_body_chunk`, or an error key.
LibraryResult<SourceResponseHead> online_source_request(const SourceRequest& request);

// The value of an Authorization header for `auth`.
std::string authorization_header_value(const SourceAuth& auth);

}  // namespace brelm
