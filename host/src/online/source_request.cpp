// The guarded request of online sources: one pinned client per hop, redirects taken by hand under the URL policy,
// credentials kept to the credential origin.
#include "online/source_request.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "online/source_errors.hpp"
#include "online/source_network.hpp"
#include "online/source_policy.hpp"
#include "core/utf8.hpp"
#include "platform/clock.hpp"
#include "platform/crypto.hpp"
#include "platform/text.hpp"

namespace brelm {
namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The curl resolve entry that pins the URL's host name to the tested addresses, or an error key. Nothing for a
// host written as an address.
LibraryResult<std::optional<std::string>> pin_host(const boost::urls::url_view& url) {
  if (url.encoded_host().empty()) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  if (url.host_type() == boost::urls::host_type::ipv4 || url.host_type() == boost::urls::host_type::ipv6) {
    return std::optional<std::string>();
  }
  if (url.host_type() != boost::urls::host_type::name) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  SourceOrigin origin = source_origin(url);
  if (origin.opaque) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  std::string host = url.host_name();
  auto addresses = resolve_source_host(host, origin.port);
  if (!addresses || addresses->empty()) return source_error(ONLINE_SOURCE_UNREACHABLE);
  std::string entry = host + ":" + std::to_string(origin.port) + ":";
  bool first = true;
  for (const auto& address : *addresses) {
    if (!is_admitted_source_address(address)) return source_error(ONLINE_SOURCE_PRIVATE_NETWORK_FORBIDDEN);
    if (!first) entry += ",";
    entry += address.v6 ? "[" + address.text + "]" : address.text;
    first = false;
  }
  return std::optional<std::string>(std::move(entry));
}

struct HopOutcome {
  std::optional<HttpFailure> failure;
  SourceResponseHead head;
  std::optional<LibraryError> caller_error;  // from on_head or on_body_chunk
  bool completed = false;                    // the final answer was read to its end
  std::string error_body;                    // of a refusal, when the request asked for it
  bool sent_login = false;                   // the hop carried the source's user name and password
};

constexpr std::size_t ERROR_ANSWER_MAX_BYTES = 64 * 1024;
constexpr int RETRY_AFTER_MAX_SECONDS = 30;

HopOutcome send_hop(const SourceRequest& request, const boost::urls::url_view& url,
                    const std::optional<std::string>& pin, const std::optional<std::string>& authorization) {
  HttpRequestSpec spec = build_source_http_client();
  spec.method = request.method;
  spec.url = std::string(url.buffer());
  spec.headers = request.headers;
  if (authorization) spec.headers.push_back({"Authorization", *authorization});
  spec.body = request.body;
  if (pin) spec.resolve_entries.push_back(*pin);
  spec.path_as_is = request.path_as_is;
  spec.cancelled = request.cancelled;
  if (request.long_download) {
    spec.total_timeout = std::chrono::milliseconds(0);
    spec.low_speed_bytes_per_second = 1024;
    spec.low_speed_time = source_download_stall_time();
  }
  HopOutcome outcome;
  outcome.head.final_url = spec.url;
  bool final_answer = false;
  bool error_answer = false;
  spec.on_head = [&](std::uint16_t status, const std::vector<HttpHeader>& headers) {
    outcome.head.status = status;
    outcome.head.headers = headers;
    const bool redirect = status >= 300 && status <= 399 && request.follow_redirects;
    if ((status < 200 || status > 299) && !redirect && request.on_error_answer) {
      error_answer = true;  // its body explains the refusal
      return true;
    }
    if (status < 200 || status > 299) return false;  // redirects and refusals are dropped unread
    final_answer = true;
    if (request.on_head) {
      auto checked = request.on_head(outcome.head);
      if (!checked) {
        outcome.caller_error = checked.error();
        return false;
      }
    }
    return static_cast<bool>(request.on_body_chunk);
  };
  spec.on_body_chunk = [&](std::string_view chunk) {
    if (error_answer) {
      if (outcome.error_body.size() + chunk.size() > ERROR_ANSWER_MAX_BYTES) return false;
      outcome.error_body.append(chunk);
      return true;
    }
    auto taken = request.on_body_chunk(chunk);
    if (!taken) {
      outcome.caller_error = taken.error();
      return false;
    }
    return true;
  };
  HttpResult result = perform_http_request(spec);
  if (!result) {
    outcome.failure = result.error();
    return outcome;
  }
  if (outcome.head.status == 0) {
    outcome.head.status = result->status;
    outcome.head.headers = result->headers;
  }
  outcome.sent_login = authorization.has_value();
  if (result->body_failure && final_answer && !outcome.caller_error) outcome.failure = result->body_failure;
  outcome.completed = result->body_complete;
  return outcome;
}

// A Location as servers send it: bytes of UTF-8 (a file name in the server's own script) percent-encoded, as a
// browser does; control bytes, spaces and text that is not UTF-8 refused.
std::optional<std::string> encode_location(std::string_view location) {
  if (location.empty() || !is_valid_utf8(location)) return std::nullopt;
  std::string out;
  for (unsigned char c : location) {
    if (c <= 0x20 || c == 0x7F) return std::nullopt;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      append_percent_escaped(out, c);
    }
  }
  return out;
}

// An HTTP date in its preferred form ("Sun, 06 Nov 1994 08:49:37 GMT"); none for anything else.
std::optional<SystemTime> parse_http_date(std::string_view text) {
  static constexpr std::string_view MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto comma = text.find(", ");
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string rest(text.substr(comma + 2));
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  char month_name[4] = {};
  char zone[4] = {};
  if (std::sscanf(rest.c_str(), "%2d %3s %4d %2d:%2d:%2d %3s", &day, month_name, &year, &hour, &minute, &second,
                  zone) != 7 ||
      std::string_view(zone) != "GMT")
    return std::nullopt;
  unsigned month = 0;
  for (unsigned i = 0; i < 12; ++i) {
    if (MONTHS[i] == month_name) month = i + 1;
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
  if (month == 0 || !date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  return SystemTime(std::chrono::sys_days(date)) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second);
}

// When a 503 or 429 asks the client to ask again (Retry-After in seconds or as a date); none when it does not say
// or the answer is another.
std::optional<SystemTime> asked_time(const SourceResponseHead& head) {
  if (head.status != 503 && head.status != 429) return std::nullopt;
  auto after = head.header("Retry-After");
  if (!after) return std::nullopt;
  const std::string text = trim_unicode_space(*after);
  if (!text.empty() && text.size() <= 9 &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return now() + std::chrono::seconds(std::stol(text));
  }
  return parse_http_date(text);
}

// A 503 or 429 whose Retry-After asks for at most RETRY_AFTER_MAX_SECONDS: waits that long, in steps that notice
// a cancel, and answers true; false for any other answer.
bool wait_before_asking_again(const SourceResponseHead& head, const std::shared_ptr<const std::atomic<bool>>& cancelled) {
  auto when = asked_time(head);
  if (!when) return false;
  const auto wait = std::max(SystemTime::duration(0), *when - now());
  if (wait > std::chrono::seconds(RETRY_AFTER_MAX_SECONDS)) return false;
  const auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until) {
    if (is_cancelled(cancelled)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return !is_cancelled(cancelled);
}

// A server that asks for a longer wait than a request makes is answered with the time it names, for the user.
std::optional<LibraryError> retry_later_error(const SourceResponseHead& head) {
  auto when = asked_time(head);
  if (!when || *when - now() <= std::chrono::seconds(RETRY_AFTER_MAX_SECONDS)) return std::nullopt;
  return LibraryError::other(std::string(ONLINE_SOURCE_RETRY_LATER) + ": " +
                             format_rfc3339_utc(std::chrono::ceil<std::chrono::seconds>(*when)));
}

// The request target as sent on the request line, which a Digest answer signs.
std::string request_target(const boost::urls::url_view& url) {
  std::string target = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
  if (url.has_query()) target += "?" + std::string(url.encoded_query());
  return target;
}

// One hop with the source's user name and password. Basic goes at once over https, over plain http only once a
// server of the source has asked for it (before that the first request goes bare, so that the password is never
// sent in the clear to a server that wants Digest), or Digest from the kept challenge; a 401 asking for Digest is answered with its challenge, a 401
// asking only for Basic with Basic when this hop has not sent it yet, and a 400 to an unasked Basic (what some
// servers that want Digest answer) is followed by a bare request to learn what the server wants.
HopOutcome send_login_hop(const SourceRequest& request, const boost::urls::url_view& url,
                          const std::optional<std::string>& pin) {
  const SourceAuth& auth = *request.auth;
  SourceLogin own;
  SourceLogin& login = auth.login ? *auth.login : own;
  const std::string target = request_target(url);
  const std::string password = auth.password.value_or("");
  const bool plain_http = equal_ignoring_case(url.scheme(), "http");
  std::optional<std::string> sent =
      login.first_authorization(auth.user_name, password, request.method, target, plain_http);
  bool answered_challenge = false;  // `sent` answers a challenge of this hop, not a kept one
  bool asked_bare = !sent.has_value();
  bool sent_login = sent.has_value();
  bool basic_sent = sent && sent->rfind("Basic ", 0) == 0;
  HopOutcome hop = send_hop(request, url, pin, sent);
  for (int round = 0; round < 3 && !hop.failure && !hop.caller_error; ++round) {
    const std::uint16_t status = hop.head.status;
    const bool sent_basic = sent && sent->rfind("Basic ", 0) == 0;
    if (status == 400 && sent_basic && !asked_bare) {
      asked_bare = true;
      sent.reset();
      hop = send_hop(request, url, pin, sent);
      continue;
    }
    if (status != 401) break;
    const auto challenges = challenges_of(hop.head.headers);
    if (auto digest = digest_challenge_of(challenges)) {
      const bool sent_digest = sent && !sent_basic;
      if (sent_digest && answered_challenge && !digest->stale) break;  // the login itself was refused
      sent = login.answer_digest(*digest, auth.user_name, password, request.method, target);
      answered_challenge = true;
    } else if (!basic_sent && std::any_of(challenges.begin(), challenges.end(),
                                          [](const AuthChallenge& c) { return c.is("Basic"); })) {
      // The challenge of a bare request over plain http, or a source remembered as Digest whose server now asks for
      // Basic (its address was changed): Basic from now on.
      login.use_basic();
      sent = login.first_authorization(auth.user_name, password, request.method, target, plain_http);
      basic_sent = true;
    } else {
      break;
    }
    sent_login = true;
    hop = send_hop(request, url, pin, sent);
  }
  hop.sent_login = sent_login;
  return hop;
}

HopOutcome send_signed_hop(const SourceRequest& request, const boost::urls::url_view& url,
                           const std::optional<std::string>& pin, bool send_auth) {
  if (!send_auth || !request.auth) return send_hop(request, url, pin, std::nullopt);
  if (request.auth->scheme == SourceAuth::Scheme::bearer) {
    HopOutcome hop = send_hop(request, url, pin, authorization_header_value(*request.auth));
    hop.sent_login = false;  // a refused token is the status's business, not a refused sign-in
    return hop;
  }
  return send_login_hop(request, url, pin);
}

}  // namespace

std::optional<std::string> SourceResponseHead::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (equal_ignoring_case(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> SourceResponseHead::content_length() const {
  auto text = header("Content-Length");
  if (!text || text->empty() || text->size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t next = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (next / 10 != value) return std::nullopt;
    value = next;
  }
  return value;
}

std::string authorization_header_value(const SourceAuth& auth) {
  if (auth.scheme == SourceAuth::Scheme::bearer) return "Bearer " + auth.token;
  return "Basic " + base64_encode(auth.user_name + ":" + auth.password.value_or(""));
}

HttpRequestSpec build_source_http_client() {
  HttpRequestSpec spec;
  spec.user_agent = std::string(SOURCE_USER_AGENT);
  spec.connect_timeout = SOURCE_CONNECT_TIMEOUT;
  spec.total_timeout = SOURCE_REQUEST_TIMEOUT;
  spec.https_only = false;  // the URL policy decides on plain http before any client is built
  spec.ignore_environment_proxy = true;
  spec.ca_file = source_ca_file();
  return spec;
}

LibraryResult<SourceResponseHead> online_source_request(const SourceRequest& request) {
  if (!http_client_available()) return source_error(ONLINE_SOURCE_UNREACHABLE);
  auto credential_url = boost::urls::parse_uri(request.credential_origin);
  const SourceOrigin credential_origin = credential_url ? source_origin(*credential_url) : SourceOrigin{};
  auto first = boost::urls::parse_uri(request.url);
  if (!first) return source_error(ONLINE_SOURCE_CONFIG_INVALID);
  boost::urls::url current(*first);
  if (auto checked = check_source_url(current, request.allow_insecure_http); !checked) return checked.error();

  bool retried_after_wait = false;
  for (int attempt = 0; attempt <= SOURCE_MAX_REDIRECTS; ++attempt) {
    if (is_cancelled(request.cancelled)) return source_error(ONLINE_IMPORT_CANCELED);
    auto pin = pin_host(current);
    if (!pin) return pin.error();
    HopOutcome hop = send_signed_hop(request, current, *pin, same_origin(current, credential_origin));
    if (hop.failure && hop.failure->kind == HttpFailureKind::cancelled) return source_error(ONLINE_IMPORT_CANCELED);
    if (is_cancelled(request.cancelled)) return source_error(ONLINE_IMPORT_CANCELED);
    if (hop.caller_error) return *hop.caller_error;
    if (hop.failure) return source_error(map_source_transport_error(*hop.failure));
    const std::uint16_t status = hop.head.status;
    const bool redirect = status >= 300 && status <= 399 && request.follow_redirects;
    if (!redirect && !retried_after_wait && wait_before_asking_again(hop.head, request.cancelled)) {
      // A server that is busy for a moment and says for how long is asked once more, by itself.
      retried_after_wait = true;
      --attempt;
      continue;
    }
    if (!redirect) {
      if (auto later = retry_later_error(hop.head)) return *later;
    }
    if (!redirect) {
      if (auto later = retry_later_error(hop.head)) return *later;
    }
    if ((status < 200 || status > 299) && !redirect && request.on_error_answer) {
      return request.on_error_answer(status, hop.error_body);
    }
    if (!redirect) {
      // Servers that want another sign-in than the one they got answer 400 as often as 401.
      if (hop.sent_login && (status == 400 || status == 401)) return source_error(ONLINE_SOURCE_AUTH_FAILED);
      // A redirect to another server that then asks for a login says nothing about the source's own password.
      if (status == 401 && attempt > 0 && !same_origin(current, credential_origin))
        return source_error(ONLINE_SOURCE_REDIRECT_LOGIN_REQUIRED);
      if (auto key = source_status_error(status)) return source_error(*key);
      if (request.on_body_chunk && !hop.completed) return source_error(ONLINE_SOURCE_UNREACHABLE);
      return std::move(hop.head);
    }
    if (attempt == SOURCE_MAX_REDIRECTS) return source_error(ONLINE_SOURCE_REDIRECT_BLOCKED);
    auto location = hop.head.header("Location");
    if (!location) return source_error(ONLINE_SOURCE_REDIRECT_BLOCKED);
    auto encoded = encode_location(*location);
    if (!encoded) return source_error(ONLINE_SOURCE_REDIRECT_BLOCKED);
    auto reference = boost::urls::parse_uri_reference(*encoded);
    if (!reference) return source_error(ONLINE_SOURCE_REDIRECT_BLOCKED);
    boost::urls::url target;
    if (!boost::urls::resolve(current, *reference, target)) return source_error(ONLINE_SOURCE_REDIRECT_BLOCKED);
    const bool downgrade = equal_ignoring_case(current.scheme(), "https") && equal_ignoring_case(target.scheme(), "http");
    if (downgrade && !request.allow_insecure_http) return source_error(ONLINE_SOURCE_REDIRECT_BLOCKED);
    if (auto checked = check_source_url(target, request.allow_insecure_http); !checked) return checked.error();
    current = std::move(target);
  }
  return source_error(ONLINE_SOURCE_REDIRECT_BLOCKED);
}

}  // namespace brelm
