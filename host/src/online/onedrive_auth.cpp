// OAuth 2.0 token requests, the device-code poll and its registry, and the opening of OneDrive sources.
#include "online/onedrive_auth.hpp"

#include <map>
#include <mutex>
#include <thread>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "online/credential_revisions.hpp"
#include "online/source_credentials.hpp"
#include "online/source_errors.hpp"
#include "online/source_policy.hpp"
#include "online/source_store.hpp"

namespace brelm {
namespace {

constexpr std::chrono::milliseconds CANCEL_CHECK_INTERVAL{50};
// A `slow_down` answer lengthens the wait for the rest of the poll, not just for the next try:
// from 5 s, two such answers lead to 15 s.
constexpr std::chrono::seconds SLOW_DOWN_STEP{5};
// Used when the device authorization answer names no interval; 5 seconds is the default that the
// device grant standard sets.
constexpr std::chrono::seconds DEFAULT_POLL_INTERVAL{5};

// Names and values are both encoded, so a `&` or `=` inside a token cannot split or end a field.
// The fields ("a", "x&y") and ("b", "1") give `a=x%26y&b=1`; an empty list gives an empty body.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += form_url_encode(name) + "=" + form_url_encode(value);
  }
  return body;
}

// Waits `duration`, looking at the flag every 50 ms; false when it was set.
bool wait_unless_cancelled(std::chrono::milliseconds duration, const std::atomic<bool>& cancelled) {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (!cancelled.load()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    // The last sleep is cut to the time left: 120 ms are slept as 50, 50 and 20. The flag is
    // tested again before the deadline, so one set during the last sleep still yields false.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(CANCEL_CHECK_INTERVAL, until - now));
  }
  return false;
}

// At most one handle per source id. The mutex guards the map alone; a handle's `cancelled` flag is
// atomic, and its poll reads it without the lock.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<DeviceAuthorizationHandle>> handles;
};

Registry& registry() {
  // Built on first use, which the language makes thread-safe, so there is no dependence on the
  // order of static initialisation.
  static Registry r;
  return r;
}

std::string authorization_payload(const std::string& source_id, const std::optional<std::string>& error_key) {
  boost::json::object payload;  // members in byte order of their names
  // Boost.JSON serializes members in insertion order, so these statements must stay in this order
  // to keep the names sorted. Success gives `{"sourceId":"s1","status":"COMPLETED"}`, with no
  // `errorKey` at all.
  if (error_key) payload["errorKey"] = *error_key;
  payload["sourceId"] = source_id;
  payload["status"] = error_key ? "FAILED" : "COMPLETED";
  return boost::json::serialize(payload);
}

// The outcome of the device access token requests: a refresh token, or the error key of the failure.
struct DevicePollResult {
  std::optional<std::string> refresh_token;
  std::string error_key;
};

// Asks at once and waits only between requests. The loop goes on for `authorization_pending` and
// `slow_down` alone; a token, another error, cancellation or expiry ends it.
DevicePollResult poll_device_token(const OneDriveOAuthClient& client, const DeviceAuthorizationAnswer& answer,
                                   const DeviceAuthorizationHandle& handle) {
  const auto started = std::chrono::steady_clock::now();
  std::chrono::milliseconds interval = answer.interval.value_or(DEFAULT_POLL_INTERVAL);
  for (;;) {
    if (handle.cancelled->load()) return {std::nullopt, std::string(ONLINE_IMPORT_CANCELED)};
    // Checked before each request, not during the wait, so the expiry can be noticed up to one
    // interval late. It goes through the same table as the server's own `expired_token`, so both
    // give the same key.
    if (std::chrono::steady_clock::now() - started > answer.expires_in) {
      return {std::nullopt, std::string(map_device_token_error("expired_token"))};
    }
    OAuthTokenOutcome outcome = request_oauth_token(
        client.token_endpoint,
        {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
         {"client_id", client.client_id},
         {"device_code", answer.device_code}},
        handle.cancelled);
    // Must come before the error code is looked at: a cancelled request has no code and would
    // otherwise be reported as a failed authorization.
    if (outcome.cancelled) return {std::nullopt, std::string(ONLINE_IMPORT_CANCELED)};
    if (outcome.ok()) {
      // An access token alone is not enough here, since the refresh token is what gets stored for
      // later opens.
      if (!outcome.refresh_token) return {std::nullopt, std::string(ONLINE_SOURCE_AUTH_FAILED)};
      return {outcome.refresh_token, {}};
    }
    if (outcome.error_code == "slow_down") {
      interval += SLOW_DOWN_STEP;
    } else if (outcome.error_code != "authorization_pending") {
      // The full text is mapped, not the bare code, because the telling word may stand only in the
      // description.
      return {std::nullopt, std::string(map_device_token_error(outcome.error_text))};
    }
    if (!wait_unless_cancelled(interval, *handle.cancelled)) return {std::nullopt, std::string(ONLINE_IMPORT_CANCELED)};
  }
}

}  // namespace

// Failures are reported inside the outcome, not as a `LibraryResult`. `error_code` is filled only
// from a JSON error answer; for other failures it stays empty and `error_text` alone says what
// happened.
OAuthTokenOutcome request_oauth_token(const std::string& token_endpoint,
                                      const std::vector<std::pair<std::string, std::string>>& fields,
                                      std::shared_ptr<const std::atomic<bool>> cancelled) {
  OAuthTokenOutcome outcome;
  SourceRequest request;
  request.method = "POST";
  request.url = token_endpoint;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  request.body = form_body(fields);
  // The form carries a device code or refresh token, which a followed redirect could take to
  // another address.
  request.follow_redirects = false;
  request.cancelled = std::move(cancelled);
  // Captures `outcome` by reference, so it may run only while this call is active. It saves the
  // server's details there, because the returned error holds just a general key. An answer
  // `{"error":"authorization_pending"}` leaves the text `authorization_pending: `.
  request.on_error_answer = [&outcome](std::uint16_t status, std::string_view body) {
    boost::system::error_code ec;
    boost::json::value answer = boost::json::parse(body, ec);
    if (!ec && answer.is_object()) {
      outcome.error_code = json_string_member(answer.get_object(), "error").value_or("");
      const std::string description = json_string_member(answer.get_object(), "error_description").value_or("");
      outcome.error_text = outcome.error_code + ": " + description;
    } else {
      outcome.error_text = "token endpoint answered " + std::to_string(status);
    }
    return source_error(ONLINE_SOURCE_AUTH_FAILED);
  };
  std::string body;
  read_capped_document(request, body);
  auto head = online_source_request(request);
  if (!head) {
    if (head.error().detail() == ONLINE_IMPORT_CANCELED) outcome.cancelled = true;
    // Keeps the text the error handler took from the server; the request's own error key fills in
    // only when there is none.
    if (outcome.error_text.empty()) outcome.error_text = head.error().detail();
    return outcome;
  }
  boost::system::error_code ec;
  boost::json::value answer = boost::json::parse(body, ec);
  if (ec || !answer.is_object()) {
    outcome.error_text = "unreadable token answer";
    return outcome;
  }
  auto access = json_string_member(answer.get_object(), "access_token");
  if (!access) {
    outcome.error_text = "token answer without an access token";
    return outcome;
  }
  outcome.access_token = std::move(access);
  // May be absent: a refresh answer need not bring a new refresh token, and the caller then goes
  // on with the old one.
  outcome.refresh_token = json_string_member(answer.get_object(), "refresh_token");
  return outcome;
}

OAuthTokenOutcome refresh_onedrive_token(const OneDriveOAuthClient& client, const std::string& refresh_token,
                                         std::shared_ptr<const std::atomic<bool>> cancelled) {
  return request_oauth_token(client.token_endpoint,
                             {{"grant_type", "refresh_token"},
                              {"client_id", client.client_id},
                              {"refresh_token", refresh_token},
                              {"scope", std::string(ONEDRIVE_SCOPES)}},
                             std::move(cancelled));
}

// Searches for each piece anywhere in the lowercased text, and the first row that matches wins, so
// row order is priority: a text with both `interaction_required` and `conditional` gives the
// interaction key. Pieces must be written in lower case. Without a match the general authorization
// failure is returned.
std::string_view map_device_token_error(std::string_view error_text) {
  static constexpr std::pair<std::string_view, std::string_view> TABLE[] = {
      {"authorization_declined", ONEDRIVE_AUTHORIZATION_DECLINED},
      {"expired_token", ONEDRIVE_DEVICE_CODE_EXPIRED},
      {"bad_verification_code", ONEDRIVE_BAD_VERIFICATION_CODE},
      {"interaction_required", ONEDRIVE_INTERACTION_REQUIRED},
      {"conditional", ONEDRIVE_CONDITIONAL_ACCESS_BLOCKED},
  };
  const std::string lowered = lower_ascii(error_text);
  for (const auto& [piece, key] : TABLE) {
    if (lowered.find(piece) != std::string::npos) return key;
  }
  return ONLINE_SOURCE_AUTH_FAILED;
}

LibraryResult<void> store_onedrive_refresh_token(const std::filesystem::path& database_path, CredentialStore& store,
                                                 const OnlineImportSourceRecord& source,
                                                 const std::string& refresh_token) {
  // Held until return, so beginning and committing this revision form one step for everyone who
  // takes the same source's lock.
  auto lock = lock_source_credentials(source.source_id);
  const std::string pending = new_source_credential_ref(source.source_id);
  auto begun = begin_credential_revision(database_path, source.source_id, pending);
  if (!begun) return begun.error();
  // This counts as success although nothing was stored, so callers carry on as after a normal
  // save.
  if (!*begun) return {};  // the source is being deleted: the token goes with it
  return commit_source_credential(database_path, store, source.source_id, pending,
                                  boost::json::object{{"refreshToken", refresh_token}});
}

// Trades the stored refresh token for an access token and builds the source with it. A missing
// client id or credential returns before any request and leaves the auth state alone. `store` may
// be null as long as the server does not replace the refresh token.
LibraryResult<std::unique_ptr<OneDriveSource>> open_onedrive_source(
    const std::filesystem::path& database_path, CredentialStore* store, const OnlineImportSourceRecord& source,
    const std::optional<boost::json::value>& credential, std::shared_ptr<const std::atomic<bool>> cancelled) {
  auto client_id = get_onedrive_client_id(database_path);
  if (!client_id) return client_id.error();
  if (!*client_id) return source_error(ONLINE_SOURCE_APP_CONFIG_UNAVAILABLE);
  std::optional<std::string> stored;
  if (credential && credential->is_object()) stored = json_string_member(credential->get_object(), "refreshToken");
  if (!stored) return source_error(ONLINE_SOURCE_CREDENTIALS_MISSING);

  // The result of the state write is dropped on purpose, so the caller gets the key of the
  // original failure even if that write fails too.
  auto reauth = [&](std::string_view key) -> LibraryError {
    (void)set_source_auth_state(database_path, source.source_id, "REAUTH_REQUIRED");
    return source_error(key);
  };
  auto client = build_onedrive_oauth_client(**client_id);
  if (!client) return reauth(client.error().detail());
  // `cancelled` is copied here, not moved, because the opened source receives it further down.
  OAuthTokenOutcome answer = refresh_onedrive_token(*client, *stored, cancelled);
  // Dropping the open is no verdict on the token: the source keeps its auth state.
  if (answer.cancelled) return source_error(ONLINE_IMPORT_CANCELED);
  if (!answer.ok()) return reauth(ONEDRIVE_INTERACTION_REQUIRED);

  const std::string keep = answer.refresh_token.value_or(*stored);
  // A replaced token is saved before the source is handed out; otherwise the next open would use
  // the old one. With "A" stored, an answer with "B" writes "B", while an answer with "A" or no
  // token writes nothing.
  if (keep != *stored) {
    if (!store) return source_error(ONLINE_SOURCE_CREDENTIAL_STORE_UNAVAILABLE);
    if (auto kept = store_onedrive_refresh_token(database_path, *store, source, keep); !kept) return kept.error();
  }
  auto opened = std::make_unique<OneDriveSource>(std::move(*answer.access_token));
  opened->set_cancel_flag(std::move(cancelled));
  return opened;
}

void register_device_authorization(const std::string& source_id, std::shared_ptr<DeviceAuthorizationHandle> handle) {
  std::lock_guard lock(registry().mutex);
  auto& slot = registry().handles[source_id];
  // A new sign-in for the same source stops the poll it replaces. `slot` is null for a source not
  // seen before, and registering the same handle twice must not cancel it.
  if (slot && slot != handle) slot->cancelled->store(true);
  slot = std::move(handle);
}

// Only raises the flag; the entry stays until its poll unregisters it. An unknown source id is
// ignored.
void cancel_device_authorization(const std::string& source_id) {
  std::lock_guard lock(registry().mutex);
  auto it = registry().handles.find(source_id);
  if (it != registry().handles.end()) it->second->cancelled->store(true);
}

void unregister_device_authorization(const std::string& source_id,
                                     const std::shared_ptr<DeviceAuthorizationHandle>& handle) {
  std::lock_guard lock(registry().mutex);
  auto it = registry().handles.find(source_id);
  // The handle is compared because a replaced poll may end after its successor registered; erasing
  // by id alone would leave the newer poll out of reach of a cancel.
  if (it != registry().handles.end() && it->second == handle) registry().handles.erase(it);
}

// The caller shares ownership, so the handle stays valid even if its poll unregisters meanwhile.
std::shared_ptr<DeviceAuthorizationHandle> registered_device_authorization(const std::string& source_id) {
  std::lock_guard lock(registry().mutex);
  auto it = registry().handles.find(source_id);
  return it == registry().handles.end() ? nullptr : it->second;
}

// Blocks through the whole poll, so it needs a thread that may wait. Success and failure take the
// same way out: unregister, record the state if needed, then emit both events.
void poll_onedrive_device_code(const std::filesystem::path& database_path, CredentialStore& store,
                               const std::string& source_id, const std::string& client_id,
                               const DeviceAuthorizationAnswer& answer,
                               const std::shared_ptr<DeviceAuthorizationHandle>& handle,
                               const SourceEventEmitter& emit) {
  std::optional<LibraryError> failure;
  std::optional<std::string> refresh_token;
  auto client = build_onedrive_oauth_client(client_id);
  if (!client) {
    failure = client.error();
  } else {
    DevicePollResult polled = poll_device_token(*client, answer, *handle);
    if (polled.refresh_token) {
      refresh_token = std::move(polled.refresh_token);
    } else {
      failure = source_error(polled.error_key);
    }
  }
  // Done on every path and before the token is stored; from here on a cancel by source id no
  // longer finds this sign-in.
  unregister_device_authorization(source_id, handle);
  if (!failure) {
    // Read only now, since the source may have changed or gone while the user was signing in.
    auto source = get_online_import_source(database_path, source_id);
    if (!source) {
      failure = source.error();
    } else if (auto stored = store_onedrive_refresh_token(database_path, store, *source, *refresh_token); !stored) {
      failure = stored.error();
    }
  }
  // Written before the events, so that a listener reading the source on arrival finds the new
  // state.
  if (failure) (void)set_source_auth_state(database_path, source_id, "REAUTH_REQUIRED");
  if (!emit) return;
  emit(ONEDRIVE_AUTHORIZATION_EVENT,
       authorization_payload(source_id, failure ? std::optional<std::string>(failure->detail()) : std::nullopt));
  emit(ONLINE_IMPORT_TASK_CHANGED_EVENT, "null");
}

}  // namespace brelm
