// The device-authorization start (see onedrive_device_start.hpp).
#include "online/onedrive_device_start.hpp"

#include <thread>

#include <boost/json.hpp>

#include "core/json/record_io.hpp"
#include "online/onedrive_auth.hpp"
#include "online/onedrive_endpoints.hpp"
#include "online/online_source.hpp"
#include "online/source_errors.hpp"
#include "online/source_lifecycle.hpp"
#include "online/source_policy.hpp"
#include "online/source_request.hpp"
#include "online/source_store.hpp"
#include "reader_api/api_response.hpp"
#include "reader_api/reader_api_client.hpp"
#include "reader_api/transfer_payloads.hpp"

namespace brelm {
namespace json = boost::json;
namespace {

// The client id in hyphenated lower-case form; none when the text is no UUID.
std::optional<std::string> canonical_uuid(std::string_view text) {
  if (!parses_as_uuid(text)) return std::nullopt;
  std::string hex;
  // Only hex digits are kept, so hyphens and any braces fall away. The 45-character form is a
  // nine-character "urn:uuid:" prefix plus 36 characters; the prefix must be cut first because its
  // "d" is itself a hex digit and would give 33 digits, which the size check below refuses.
  for (char c : text.size() == 45 ? text.substr(9) : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (hex.size() != 32) return std::nullopt;
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// The public configuration: the client id it names, an APP_CONFIG_UNAVAILABLE refusal when it names one in a
// form we cannot accept, or none when it could not be fetched at all.
struct FetchedConfig {
  // False means that nothing usable came back and the caller may turn to the cached id. True with
  // no client_id is a definite refusal, and the cached id is then not consulted.
  bool fetched = false;
  std::optional<std::string> client_id;
};

// Each early return of {} leaves `fetched` false. Once the record has been read, the outcome is
// fixed as fetched, and only the client id can still be lacking.
FetchedConfig fetch_public_config(std::string_view base_url) {
  auto client = build_reader_api_client(base_url);
  if (!client) return {};
  auto request = build_api_request(*client, HttpMethod::get, "reader/public/onedrive-config");
  if (!request) return {};
  std::optional<json::value> payload;
  auto head = exchange_envelope(std::move(*request), std::nullopt,
                                [&payload](const json::value& v) {
                                  payload = v;
                                  return true;
                                },
                                true);
  if (!head || !payload) return {};
  // An answer that does not read as the configuration record (a field missing or of another type) tells nothing
  // about the application: it is treated like no answer, and the client id kept from an earlier answer is used.
  auto config = read_record<OneDrivePublicConfigResponse>(*payload);
  if (!config) return {};
  FetchedConfig out{true, std::nullopt};
  // Vector equality makes both the order and the number of scopes count: the same two names
  // reversed, or a third one added, leave client_id empty. The pair matches ONEDRIVE_SCOPES, which
  // the device-code request sends, and "common" matches the tenant in the endpoint paths.
  const std::vector<std::string> expected_scopes{"offline_access", "Files.Read"};
  if (config->authority != "common" || config->scopes != expected_scopes) return out;
  out.client_id = canonical_uuid(config->client_id);
  return out;
}

// Asks for a device code and turns each failure, from transport to a missing member, into
// ONLINE_SOURCE_AUTH_FAILED. Only "interval" is optional; the other four members must be present
// with a usable type.
LibraryResult<DeviceAuthorizationAnswer> request_device_code(const OneDriveOAuthClient& client) {
  SourceRequest request;
  request.method = "POST";
  request.url = client.device_authorization_endpoint;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  request.body = "client_id=" + form_url_encode(client.client_id) + "&scope=" + form_url_encode(ONEDRIVE_SCOPES);
  request.follow_redirects = false;
  std::string body;
  // The body sink has to be attached before the request is sent, since `body` is parsed right
  // after it.
  read_capped_document(request, body);
  auto head = online_source_request(request);
  if (!head || head->status != 200) return source_error(ONLINE_SOURCE_AUTH_FAILED);
  boost::system::error_code ec;
  json::value answer = json::parse(body, ec);
  if (ec || !answer.is_object()) return source_error(ONLINE_SOURCE_AUTH_FAILED);
  const auto& o = answer.get_object();
  DeviceAuthorizationAnswer a;
  auto device = json_string_member(o, "device_code");
  auto user = json_string_member(o, "user_code");
  auto uri = json_string_member(o, "verification_uri");
  const auto* expires = o.if_contains("expires_in");
  if (!device || !user || !uri || !expires || !expires->is_number()) return source_error(ONLINE_SOURCE_AUTH_FAILED);
  // Reads a JSON number as whole seconds: 899.7 becomes 899, an unsigned value above INT64_MAX is
  // clamped to it, and a negative number gives none. A negative "expires_in" thus fails the
  // request.
  auto seconds = [](const json::value& v) -> std::optional<std::int64_t> {
    if (v.is_int64() && v.get_int64() >= 0) return v.get_int64();
    if (v.is_uint64()) return static_cast<std::int64_t>(std::min<std::uint64_t>(v.get_uint64(), INT64_MAX));
    if (v.is_double() && v.get_double() >= 0) return static_cast<std::int64_t>(v.get_double());
    return std::nullopt;
  };
  auto e = seconds(*expires);
  if (!e) return source_error(ONLINE_SOURCE_AUTH_FAILED);
  a.device_code = *device;
  a.user_code = *user;
  a.verification_uri = *uri;
  a.expires_in = std::chrono::seconds(*e);
  // An interval that is absent, negative or not a number stays unset rather than failing the
  // sign-in; the answer to the caller then shows 5 seconds.
  if (const auto* i = o.if_contains("interval")) {
    if (auto s = seconds(*i)) a.interval = std::chrono::seconds(*s);
  }
  return a;
}

}  // namespace

// A Boost.JSON object keeps insertion order, so the order of this initializer is the order in the
// text.
std::string device_authorization_json(const DeviceAuthorizationDto& dto) {
  return json::serialize(json::object{{"verificationUri", dto.verification_uri},
                                      {"userCode", dto.user_code},
                                      {"expiresIn", dto.expires_in},
                                      {"interval", dto.interval}});
}

// Runs in a fixed order: check the source, settle the client id, get the device code, register the
// handle, start the poll. An error return comes before registration, so a failed start leaves an
// earlier authorization of the same source running.
LibraryResult<DeviceAuthorizationDto> begin_onedrive_device_authorization(const OnlineImportEnv& env,
                                                                          const std::string& source_id,
                                                                          std::string_view reader_api_base_url) {
  const auto& db = env.state.database_path;
  auto row = get_online_import_source(db, source_id);
  if (!row) return row.error();
  if (row->source_kind != "ONEDRIVE") return source_error(ONLINE_SOURCE_TARGET_UNSUPPORTED);

  std::string client_id;
  const FetchedConfig fetched = fetch_public_config(reader_api_base_url);
  if (fetched.fetched) {
    if (!fetched.client_id) return source_error(ONLINE_SOURCE_APP_CONFIG_UNAVAILABLE);
    client_id = *fetched.client_id;
    // Storing the id on each successful fetch is what gives the branch below something to use when
    // the server cannot be reached later. A failed store ends the start.
    if (auto stored = store_onedrive_client_id(db, client_id); !stored) return stored.error();
  } else {
    auto cached = get_onedrive_client_id(db);
    if (!cached) return cached.error();
    // Two layers are checked here: the read itself may fail, or it may succeed and find no id
    // stored yet.
    if (!*cached) return source_error(ONLINE_SOURCE_APP_CONFIG_UNAVAILABLE);
    client_id = **cached;
  }
  auto oauth = build_onedrive_oauth_client(client_id);
  if (!oauth) return oauth.error();
  auto answer = request_device_code(*oauth);
  if (!answer) return answer.error();
  // The poll thread dereferences env.credentials, so a missing store must end the start before the
  // thread exists.
  if (!env.credentials) return source_error(ONLINE_SOURCE_UNREACHABLE);

  auto handle = std::make_shared<DeviceAuthorizationHandle>();
  // Registration has to precede the thread. If the poll ended first, its unregister would find
  // nothing, and the entry added afterwards would stay behind for a finished poll.
  register_device_authorization(source_id, handle);
  // The thread is detached and outlives this call, so it captures its own copies instead of
  // references to the parameters. The handle is shared with the registry, which is how a cancel
  // reaches the poll.
  std::thread([env, source_id, client_id, a = *answer, handle] {
    SourceEventEmitter emit = [events = env.events](std::string_view event, const std::string& payload) {
      if (events) events->emit(event, payload);
    };
    // An exception leaving a thread's function would end the whole process through std::terminate,
    // so none may pass this block.
    try {
      poll_onedrive_device_code(env.state.database_path, *env.credentials, source_id, client_id, a, handle, emit);
    } catch (...) {
      // The poll reports its own ends; an escaped failure leaves the source as it was.
    }
  }).detach();
  // The device code is left out of the DTO: the user needs only the address and the user code,
  // while the device code stays with the poll.
  DeviceAuthorizationDto dto;
  dto.verification_uri = answer->verification_uri;
  dto.user_code = answer->user_code;
  dto.expires_in = static_cast<std::uint64_t>(answer->expires_in.count());
  dto.interval = static_cast<std::uint64_t>(answer->interval.value_or(std::chrono::seconds(5)).count());
  return dto;
}

}  // namespace brelm
