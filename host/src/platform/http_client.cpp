// The libcurl easy-handle exchange behind perform_http_request: options, header and body callbacks, and the
// sorting of curl's failures into the few kinds the callers act on.
#include "platform/http_client.hpp"

#include <algorithm>
#include <curl/curl.h>

#include <memory>

namespace brelm {
namespace {

// The function-local static runs curl's global set-up once, even when several threads arrive
// together. Its outcome is kept, so a failed set-up is reported again on later calls, not retried.
bool ensure_curl_initialised() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// Folds only A to Z, whatever the locale; bytes from 0x80 must match exactly.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A colon inside a name would move the point where name and value are split, and a space, control
// or non-ASCII byte would break the header line, so one such byte rejects the whole name.
bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7f || c == ':') return false;
  }
  return true;
}

// The state of one transfer, reached by `on_header` and `on_body` through curl's user pointer. It
// borrows the request, and both must outlive `curl_easy_perform`.
struct Exchange {
  const HttpRequestSpec* request = nullptr;
  std::size_t max_body_bytes = 0;
  std::uint16_t pending_status = 0;
  bool stopped_by_caller = false;
  HttpResponse response;
  // Stays true from the first status line on, an interim one included; it decides whether a broken
  // transfer ends as a failure or as a partial response.
  bool status_seen = false;
};

// Receives one header line per call, not NUL-terminated. Any return other than `size * count`
// makes curl abort, so lines that are ignored must still be reported as consumed.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: an interim answer's headers are dropped.
    exchange->status_seen = true;
    exchange->response.headers.clear();
    exchange->pending_status = 0;
    // From "HTTP/1.1 404 Not Found" the three characters after the first space give 4, 40, 404.
    // Without a space or digits the status stays 0, which does not count as interim.
    auto space = line.find(' ');
    if (space != std::string_view::npos) {
      std::uint16_t code = 0;
      for (char c : line.substr(space + 1, 3)) {
        if (c < '0' || c > '9') break;
        code = static_cast<std::uint16_t>(code * 10 + (c - '0'));
      }
      exchange->pending_status = code;
    }
    return size * count;
  }
  if (line.empty()) {
    // The end of a head: an interim answer is followed by another head, the final one is handed to the caller.
    bool interim = exchange->pending_status >= 100 && exchange->pending_status < 200;
    if (!interim && exchange->request->on_head &&
        !exchange->request->on_head(exchange->pending_status, exchange->response.headers)) {
      // The blank line is at least one byte long, so returning 0 is a short count and curl fails
      // the transfer. This flag lets the end of the exchange tell that stop from a real error.
      exchange->stopped_by_caller = true;
      return 0;
    }
    return size * count;
  }
  // Splits at the first colon, so a value with colons of its own stays whole. A line without a
  // colon is skipped and the transfer goes on.
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  exchange->response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  return size * count;
}

// Feeds a streamed request body to curl from where the previous call stopped.
struct BodyFeed {
  const StreamedBody* body = nullptr;
  std::uint64_t sent = 0;
};

// Curl takes 0 as the end of the body, so a reader that returns 0 early must abort instead. For
// 100,000 bytes and a 65,536-byte buffer the calls ask for 65,536, then 34,464, then return 0.
// Refusing `got > want` keeps `sent` from passing `size`, which would make the unsigned `left`
// wrap.
std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* feed = static_cast<BodyFeed*>(user);
  const std::uint64_t left = feed->body->size - feed->sent;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, std::uint64_t{size} * count));
  if (want == 0) return 0;
  const std::size_t got = feed->body->read(feed->sent, buffer, want);
  if (got == 0 || got > want) return CURL_READFUNC_ABORT;
  feed->sent += got;
  return got;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::size_t n = size * count;
  if (exchange->request->on_body_chunk) {
    if (!exchange->request->on_body_chunk(std::string_view(data, n))) {
      exchange->stopped_by_caller = true;
      return 0;
    }
    return n;
  }
  // A body of exactly the cap is accepted. With a cap of 1,048,576 and 1,040,000 bytes held, a
  // chunk of 16,384 is refused whole, while the bytes already held stay in the response.
  if (exchange->response.body.size() + n > exchange->max_body_bytes) {
    exchange->response.body_too_large = true;
    return 0;  // curl stops the transfer with a write error
  }
  exchange->response.body.append(data, n);
  return n;
}

// curl calls this about once a second while idle and more often while data moves; a non-zero answer aborts the
// transfer with CURLE_ABORTED_BY_CALLBACK. Low-speed polling keeps the cancel latency well under a second.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* flag = static_cast<const std::atomic<bool>*>(user);
  return flag->load(std::memory_order_relaxed) ? 1 : 0;
}

HttpFailure failure(HttpFailureKind kind, std::string detail) { return HttpFailure{kind, std::move(detail)}; }

// Sorts by curl's code first and asks the handle only about codes not listed, so the handle must
// still be the one that ran the transfer.
HttpFailureKind classify(CURLcode code, CURL* handle) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailureKind::timeout;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return HttpFailureKind::refused;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return HttpFailureKind::connect;
    default:
      break;
  }
  curl_off_t app_connect = 0;
  if (curl_easy_getinfo(handle, CURLINFO_APPCONNECT_TIME_T, &app_connect) == CURLE_OK && app_connect == 0) {
    return HttpFailureKind::connect;  // the TLS session never came up
  }
  return HttpFailureKind::other;
}

// These deleters let `perform_http_request` return early at any point without leaking a handle or
// list.
struct CurlHandleDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// Returns a copy of the first match in arrival order; repeated headers are reachable only through
// `headers`. A header with an empty value gives an empty string, not none.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (equal_ignoring_case(h.name, name)) return h.value;
  }
  return std::nullopt;
}

bool is_valid_header_value(std::string_view value) {
  // Read as unsigned: where plain char is signed, bytes from 0x80 would be negative and fail the
  // test against 0x20.
  for (unsigned char c : value) {
    if (c == '\t') continue;
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool http_client_available() { return ensure_curl_initialised(); }

// Checks the request, sets up a new handle, blocks in `curl_easy_perform` while the callbacks fill
// `exchange`, then turns curl's code and the flags into a result. Curl borrows the lists, the body
// and the callback state, so they must stay alive and unchanged until the transfer returns.
HttpResult perform_http_request(const HttpRequestSpec& request) {
  if (!ensure_curl_initialised()) return failure(HttpFailureKind::refused, "curl could not be initialised");
  if (request.cancelled && request.cancelled->load()) return failure(HttpFailureKind::cancelled, "cancelled");
  if (request.https_only && !(request.url.size() > 8 && equal_ignoring_case(request.url.substr(0, 8), "https://"))) {
    return failure(HttpFailureKind::refused, "only https is allowed");
  }
  std::unique_ptr<curl_slist, CurlListDeleter> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next) {
      // Append returns the list's head, usually the same pointer as before. Releasing first keeps
      // `reset` from freeing the list it is about to own; on failure the old list stays owned.
      headers.release();
      headers.reset(next);
    }
    return next != nullptr;
  };
  for (const auto& h : request.headers) {
    if (!is_valid_header_name(h.name) || !is_valid_header_value(h.value)) {
      return failure(HttpFailureKind::refused, "a header value cannot be sent");
    }
    if (!add_header(h.name + ": " + h.value)) return failure(HttpFailureKind::other, "out of memory");
  }
  // No "Expect: 100-continue" round trip before a body.
  if (!add_header("Expect:")) return failure(HttpFailureKind::other, "out of memory");

  std::unique_ptr<CURL, CurlHandleDeleter> handle(curl_easy_init());
  if (!handle) return failure(HttpFailureKind::other, "curl_easy_init failed");
  CURL* h = handle.get();
  Exchange exchange;
  exchange.request = &request;
  exchange.max_body_bytes = request.max_body_bytes;

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
  // A redirect is therefore a final answer: its status and Location header reach the caller like
  // those of any other response.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (request.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file->c_str());
  // Keeps curl from using signals for time-outs, which is not safe in a process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  std::unique_ptr<curl_slist, CurlListDeleter> resolve;
  for (const auto& entry : request.resolve_entries) {
    curl_slist* next = curl_slist_append(resolve.get(), entry.c_str());
    if (!next) return failure(HttpFailureKind::other, "out of memory");
    resolve.release();
    resolve.reset(next);
  }
  if (resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
  if (request.ignore_environment_proxy) curl_easy_setopt(h, CURLOPT_PROXY, "");
  if (request.path_as_is) curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  if (request.cancelled) {
    // Curl leaves the progress callback uncalled by default; without this line the cancel flag
    // would not be seen during the transfer.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(request.cancelled.get()));
  }
  // Each exchange opens its own connection and closes it afterwards.
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  if (request.low_speed_bytes_per_second > 0 && request.low_speed_time.count() > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes_per_second);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));
  }
  if (!request.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);

  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  static const std::string EMPTY_BODY;
  BodyFeed feed{request.streamed_body ? &*request.streamed_body : nullptr, 0};
  if (request.streamed_body) {
    // POST mode makes curl send a body through `on_read`; a custom method name set above still
    // goes on the request line.
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.streamed_body->size));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &on_read);
    curl_easy_setopt(h, CURLOPT_READDATA, &feed);
  } else if (request.body || request.method == "POST") {
    const std::string& body = request.body ? *request.body : EMPTY_BODY;
    // The explicit size lets a body hold NUL bytes. Curl does not copy the data, so it must point
    // into the request or the static string. A POST without a body also comes here, since curl
    // would otherwise look to its read callback for one.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    // Setting the post fields switches curl to POST, so a GET with a body needs its method name
    // put back.
    if (request.method == "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
  }

  CURLcode code = curl_easy_perform(h);
  const bool cancelled = request.cancelled && request.cancelled->load();
  // A transfer that finished before the flag was noticed keeps its response; one that failed with
  // the flag set counts as cancelled, even if part of an answer arrived.
  if (cancelled && code != CURLE_OK) return failure(HttpFailureKind::cancelled, "cancelled");
  if (!exchange.status_seen) {
    if (code == CURLE_OK) return failure(HttpFailureKind::other, "no answer");
    return failure(classify(code, h), curl_easy_strerror(code));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  exchange.response.status = static_cast<std::uint16_t>(status);
  exchange.response.body_complete = code == CURLE_OK;
  exchange.response.stopped_by_caller = exchange.stopped_by_caller;
  // A caller's stop and the size cap also end in a curl error, so `body_complete` is false for
  // them, but their own flags give the reason and no `body_failure` is set.
  if (code != CURLE_OK && !exchange.stopped_by_caller && !exchange.response.body_too_large) {
    exchange.response.body_failure = failure(classify(code, h), curl_easy_strerror(code));
  }
  return std::move(exchange.response);
}

}  // namespace brelm
