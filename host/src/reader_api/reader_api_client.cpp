// Building the client and its requests, the error mappings, the send with our own redirect handling, and the
// avatar address resolution. Every address is parsed and joined with Boost.URL; containment is judged on the
// joined result (origin, then the path prefix compared as text).
#include "reader_api/reader_api_client.hpp"

#include <atomic>
#include <cstdlib>
#include <memory>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "platform/text.hpp"
#include "reader_api/reader_api_test_seams.hpp"

namespace brelm {
namespace {

// Changes only A to Z and ignores the locale; other bytes stay as they are.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::uint32_t effective_port(const boost::urls::url_view& u) {
  if (u.has_port() && !u.port().empty()) return u.port_number();
  return lower_ascii(u.scheme()) == "https" ? 443 : 80;
}

bool same_origin(const boost::urls::url_view& a, const boost::urls::url_view& b) {
  return lower_ascii(a.scheme()) == lower_ascii(b.scheme()) &&
         lower_ascii(a.encoded_host()) == lower_ascii(b.encoded_host()) && effective_port(a) == effective_port(b);
}

// Same origin as the base and a path that begins with the base path, byte for byte.
bool lies_under_base(const boost::urls::url_view& base, const boost::urls::url_view& target) {
  if (!same_origin(base, target)) return false;
  // `build_reader_api_client` ends the base with '/', so a base path "/api/" does not let "/apix"
  // through. A path shorter than the base path simply compares unequal.
  std::string_view base_path = base.encoded_path();
  std::string_view path = target.encoded_path();
  return path.substr(0, base_path.size()) == base_path;
}

// An absolute reference replaces the base altogether and ".." climbs out of its path, so a result
// says nothing about containment; callers check it with `lies_under_base`.
std::optional<boost::urls::url> resolve_against(const boost::urls::url_view& base, std::string_view reference) {
  auto ref = boost::urls::parse_uri_reference(reference);
  if (!ref) return std::nullopt;
  boost::urls::url out;
  if (!boost::urls::resolve(base, *ref, out)) return std::nullopt;
  return out;
}

const char* method_name(HttpMethod m) {
  switch (m) {
    case HttpMethod::get:
      return "GET";
    case HttpMethod::post:
      return "POST";
    case HttpMethod::delete_:
      return "DELETE";
  }
  return "GET";
}

// Other 3xx codes, 304 among them, are handed back as ordinary answers.
bool is_followed_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> ca_file() {
#ifdef BRELM_TEST_SEAMS
  // The seam wins over the environment, and an empty variable counts as unset.
  if (auto seam = reader_api_test_ca_file()) return seam;
  if (const char* given = std::getenv("BRELM_TEST_READER_API_CA_FILE"); given && *given) return std::string(given);
  return std::nullopt;
#else
  return std::nullopt;
#endif
}

// Shared with every exchange in flight, which reads it from curl's progress callback on its own thread.
const std::shared_ptr<std::atomic<bool>>& stop_flag() {
  // Created once, on first use; each exchange holds a share, so the flag outlives whichever of
  // them ends last.
  static const auto flag = std::make_shared<std::atomic<bool>>(false);
  return flag;
}

}  // namespace

// Only test builds have a way to clear the flag, so in the product a stop lasts until the process
// ends.
void stop_reader_api_requests() { stop_flag()->store(true); }
bool reader_api_requests_stopped() { return stop_flag()->load(); }
#ifdef BRELM_TEST_SEAMS
void resume_reader_api_requests_for_tests() { stop_flag()->store(false); }
#endif

LibraryResult<ReaderApiClient> build_reader_api_client(std::string_view base_url) {
#ifdef BRELM_TEST_SEAMS
  // End-to-end runs point the product's own address at their loopback server.
  const std::optional<std::string> redirected = reader_api_test_base_url();
  if (redirected && base_url == DEFAULT_READER_API_BASE_URL) base_url = *redirected;
#endif
  std::string text(base_url);
#ifdef BRELM_TEST_SEAMS
  if (auto stand_in = reader_api_test_base_url(); stand_in && base_url == DEFAULT_READER_API_BASE_URL) text = *stand_in;
#endif
  while (!text.empty() && text.back() == '/') text.pop_back();
  text.push_back('/');
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return LibraryError::other(std::string(READER_API_URL_INVALID));
  if (lower_ascii(parsed->scheme()) != "https" || !parsed->has_authority() || parsed->host().empty()) {
    return LibraryError::other(std::string(READER_API_HTTPS_REQUIRED));
  }
  // The HTTP library is set up by the first request, not here: the client is built at every start, and setting
  // libcurl up initialises OpenSSL (some 2 MiB of the host's pages) for an account that may never sync.
  ReaderApiClient client;
  // `parsed` is a view into `text`, so the text may be moved only after the last check.
  client.base_url = std::move(text);
  return client;
}

LibraryResult<ApiRequest> build_api_request(const ReaderApiClient& client, HttpMethod method, std::string_view path) {
  auto base = boost::urls::parse_absolute_uri(client.base_url);
  if (!base) return LibraryError::other(std::string(READER_API_PATH_INVALID));
  // With its leading slash, "/reader/x" would resolve from the host's root and lose the base path.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  auto resolved = resolve_against(*base, path);
  if (!resolved) return LibraryError::other(std::string(READER_API_PATH_INVALID));
  if (!lies_under_base(*base, *resolved)) return LibraryError::other(std::string(READER_API_PATH_OUTSIDE));
  ApiRequest request;
  request.client = client;
  request.method = method;
  request.url = std::string(resolved->buffer());
  // A first-sync snapshot or a page of changes can be far larger than any account answer.
  const std::string sync_prefix = std::string(base->encoded_path()) + "reader/sync/";
  // Judged on the resolved path, after any ".." is gone and without the query.
  if (std::string_view(resolved->encoded_path()).starts_with(sync_prefix)) {
    request.max_body_bytes = READER_API_SYNC_BODY_LIMIT;
  }
  return request;
}

void attach_json_body(ApiRequest& request, std::string json_text) {
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = std::move(json_text);
}

// Appends a header, so call it once per request. The token stays on the request through every
// redirect that `send_api_request` follows.
void attach_session_token(ApiRequest& request, std::string_view token) {
  request.headers.push_back({std::string(SESSION_TOKEN_HEADER), std::string(token)});
}

ReaderApiError network_api_error() { return {"NETWORK_ERROR", true}; }

// Judges by the status alone, for answers whose body gave no envelope; the flag says whether a
// retry makes sense. An unreadable 200 therefore ends at the last line, not retryable.
ReaderApiError map_api_error(std::uint16_t status) {
  switch (status) {
    case 401:
      return {"SESSION_INVALID", false};
    case 403:
      return {"REQUEST_BLOCKED", false};
    case 404:
      return {"READER_API_NOT_AVAILABLE", false};
    case 408:
      return {"REQUEST_TIMEOUT", true};
    case 413:
      return {"UPLOAD_TOO_LARGE", false};
    case 429:
      return {"RATE_LIMITED", true};
    default:
      break;
  }
  if (status >= 500 && status <= 599) return {"SERVER_UNAVAILABLE", true};
  return {"SERVER_RESPONSE_INVALID", false};
}

ReaderApiError map_transport_error(const HttpFailure& failure) {
  switch (failure.kind) {
    case HttpFailureKind::timeout:
      return {"REQUEST_TIMEOUT", true};
    case HttpFailureKind::connect:
      return {"SERVER_UNREACHABLE", true};
    default:
      return {"NETWORK_ERROR", true};
  }
}

// Gives the first answer that is not a redirect to follow, whatever its status: a 404 is a result
// here, and only transport failures, timeouts and refused hops are errors. One `spec` serves all
// hops and is rewritten between them.
ReaderApiResult<HttpResponse> send_api_request(const ApiRequest& request) {
  auto base = boost::urls::parse_absolute_uri(request.client.base_url);
  if (!base) return network_api_error();
  HttpRequestSpec spec;
  spec.method = method_name(request.method);
  spec.url = request.url;
  spec.headers = request.headers;
  spec.body = request.body;
  spec.streamed_body = request.streamed_body;
  spec.user_agent = std::string(READER_API_USER_AGENT);
  spec.connect_timeout = request.client.connect_timeout;
  spec.max_body_bytes = request.max_body_bytes;
  spec.https_only = request.client.https_only;
  spec.ca_file = ca_file();
  spec.cancelled = stop_flag();

  spec.low_speed_bytes_per_second = request.stall_bytes_per_second;
  spec.low_speed_time = request.stall_time;
  // A redirect's head and body are ours to read; the caller's streaming starts with the answer that is kept.
  bool redirect_seen = false;
  // The head hook is installed even when the caller wants only chunks, since it sets the flag the
  // chunk hook reads.
  if (request.on_head || request.on_body_chunk) {
    spec.on_head = [&](std::uint16_t status, const std::vector<HttpHeader>& headers) {
      bool has_location = false;
      for (const auto& h : headers) has_location = has_location || lower_ascii(h.name) == "location";
      // Must match the loop's own redirect test below; otherwise a redirect's body would reach the
      // caller, or the kept answer's body would be swallowed.
      redirect_seen = is_followed_redirect(status) && has_location;
      return redirect_seen || !request.on_head || request.on_head(status, headers);
    };
  }
  if (request.on_body_chunk) {
    spec.on_body_chunk = [&](std::string_view chunk) { return redirect_seen || request.on_body_chunk(chunk); };
  }

  // Only a request with a stall time and no timeout of its own runs without a total limit; an
  // explicit timeout always applies.
  const bool unlimited = request.stall_time.count() > 0 && !request.timeout;
  const auto limit = request.timeout.value_or(request.client.request_timeout);
  // One deadline covers all hops: with a limit of 30 s and 12 s spent on the first, the second
  // gets 18 s.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // `redirects` counts the hops already taken, so at most READER_API_MAX_REDIRECTS + 1 requests go
  // out.
  for (int redirects = 0;; ++redirects) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Less than a millisecond left is cut to 0 and must end here, because 0 passed on is the value
    // used for no limit.
    if (!unlimited && left.count() <= 0) return ReaderApiError{"REQUEST_TIMEOUT", true};
    spec.total_timeout = unlimited ? std::chrono::milliseconds{0} : left;
    auto answer = perform_http_request(spec);
    if (!answer) return map_transport_error(answer.error());
    auto location = answer->header("Location");
    // A redirect status without a Location is returned as the answer itself.
    if (!is_followed_redirect(answer->status) || !location) return std::move(*answer);

    // A hop is taken only where the token may go: https, the base origin, under the base path.
    if (redirects == READER_API_MAX_REDIRECTS) return network_api_error();
    auto current = boost::urls::parse_absolute_uri(spec.url);
    if (!current) return network_api_error();
    // The reference is joined to the address just asked, but containment is judged against the
    // client's base, so a chain of hops cannot drift away from it.
    auto next = resolve_against(*current, *location);
    if (!next || lower_ascii(next->scheme()) != "https" || !lies_under_base(*base, *next)) {
      return network_api_error();
    }
    next->remove_fragment();
    spec.url = std::string(next->buffer());
    bool becomes_get =
        answer->status == 303 || (spec.method == "POST" && answer->status != 307 && answer->status != 308);
    // A POST answered with 301, 302 or 303 goes on as a GET without its body; 307 and 308 repeat
    // method and body. A DELETE turns into a GET only on 303.
    if (becomes_get) {
      spec.method = "GET";
      spec.body.reset();
      spec.streamed_body.reset();
      // The content type described the dropped body; the other headers, the session token
      // included, stay.
      std::erase_if(spec.headers, [](const HttpHeader& h) { return lower_ascii(h.name) == "content-type"; });
    }
  }
}

std::optional<std::string> resolve_avatar_url(const ReaderApiClient& client, std::string_view avatar) {
  std::string text = trim_unicode_space(avatar);
  if (text.empty()) return std::nullopt;
  auto base = boost::urls::parse_absolute_uri(client.base_url);
  if (!base) return std::nullopt;
  std::optional<boost::urls::url> url;
  // Only text with a scheme parses here; "avatars/a.png" fails and is joined to the base instead.
  if (auto absolute = boost::urls::parse_uri(text)) {
    url = boost::urls::url(*absolute);
  } else {
    // All leading slashes go, so "//other/a.png" becomes a path under the base rather than an
    // address on the host "other".
    std::string_view rest = text;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    url = resolve_against(*base, rest);
  }
  // Both forms pass the same check, so a full address on another host gives none.
  if (!url || lower_ascii(url->scheme()) != "https" || !lies_under_base(*base, *url)) return std::nullopt;
  return std::string(url->buffer());
}

std::string configured_reader_api_base_url() {
#ifdef BRELM_TEST_SEAMS
  // A variable that is set but empty falls through to the default address.
  if (const char* given = std::getenv("BRELM_TEST_READER_API_BASE_URL"); given && *given) return std::string(given);
#endif
  return std::string(DEFAULT_READER_API_BASE_URL);
}

}  // namespace brelm
