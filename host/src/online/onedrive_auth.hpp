// OneDrive sign-in: the OAuth 2.0 token requests of the application's public client (the refresh-token grant of
// RFC 6749 section 6 and the device access token request of RFC 8628), the device-code poll with its per-source
// registry and cancel, the opening of a OneDrive source (a fresh access token on every open), and the storing of
// a refresh token as a new credential revision.
//
// Token requests go through the guarded source request (address policy, pinning, no proxies), follow no
// redirect and carry the source client's time limits, so a hanging identity endpoint cannot stall an open or a
// poll. The access token lives only in the opened source; the refresh token only in the credential store.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "account/account_token_store.hpp"
#include "online/onedrive_endpoints.hpp"
#include "online/onedrive_source.hpp"

namespace brelm {

// The answer of a token request: tokens, or the endpoint's refusal, or a failure to reach it.
struct OAuthTokenOutcome {
  std::optional<std::string> access_token;   // set on success
  std::optional<std::string> refresh_token;  // when the answer carries one
  std::string error_code;                    // the endpoint's "error" ("authorization_pending", ...); empty else
  // The failure as the client renders it: "error: error_description" for a refusal, the transport key else.
  std::string error_text;
  bool cancelled = false;

  bool ok() const { return access_token.has_value(); }
};

// POSTs a form to the token endpoint. `fields` are encoded here.
OAuthTokenOutcome request_oauth_token(const std::string& token_endpoint,
                                      const std::vector<std::pair<std::string, std::string>>& fields,
                                      std::shared_ptr<const std::atomic<bool>> cancelled);

OAuthTokenOutcome refresh_onedrive_token(const OneDriveOAuthClient& client, const std::string& refresh_token,
                                         std::shared_ptr<const std::atomic<bool>> cancelled);

// The error key of a refused device-code authorization, from the error's text.
std::string_view map_device_token_error(std::string_view error_text);

// Stores `refresh_token` as the source's new credential revision ({"refreshToken": ...}); the row becomes ACTIVE
// and READY and the previous secret is queued for deletion. A row being deleted keeps its state and the token is
// dropped.
LibraryResult<void> store_onedrive_refresh_token(const std::filesystem::path& database_path, CredentialStore& store,
                                                 const OnlineImportSourceRecord& source,
                                                 const std::string& refresh_token);

// Opens a OneDrive source: cached client id, stored refresh token, the refresh grant (any failure marks the source
// REAUTH_REQUIRED and gives ONEDRIVE_INTERACTION_REQUIRED), a rotated refresh token stored before the source is
// used.
LibraryResult<std::unique_ptr<OneDriveSource>> open_onedrive_source(
    const std::filesystem::path& database_path, CredentialStore* store, const OnlineImportSourceRecord& source,
    const std::optional<boost::json::value>& credential, std::shared_ptr<const std::atomic<bool>> cancelled);

// One running device authorization; two handles are the same only when they are the same object.
struct DeviceAuthorizationHandle {
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

// Registering cancels the source's earlier authorization and takes its place; unregistering removes the entry
// only while it still holds the very handle given.
void register_device_authorization(const std::string& source_id, std::shared_ptr<DeviceAuthorizationHandle> handle);
void cancel_device_authorization(const std::string& source_id);
void unregister_device_authorization(const std::string& source_id,
                                     const std::shared_ptr<DeviceAuthorizationHandle>& handle);
// The handle registered for a source, if any.
std::shared_ptr<DeviceAuthorizationHandle> registered_device_authorization(const std::string& source_id);

// What the device authorization endpoint answered (RFC 8628 section 3.2).
struct DeviceAuthorizationAnswer {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::chrono::seconds expires_in{900};
  std::optional<std::chrono::seconds> interval;  // none: 5 seconds
};

inline constexpr std::string_view ONEDRIVE_AUTHORIZATION_EVENT = "online-import-onedrive-authorization";
inline constexpr std::string_view ONLINE_IMPORT_TASK_CHANGED_EVENT = "online-import-task-changed";

// Hands an event and its JSON payload text to the windows.
using SourceEventEmitter = std::function<void(std::string_view event, const std::string& payload_json)>;

// The device-code poll, to be run on the blocking pool: polls the token endpoint until the user has signed in,
// declined, the code expired or the handle was cancelled (seen within 200 ms), unregisters the handle, stores the
// refresh token (or marks the source REAUTH_REQUIRED) and emits the outcome and a task change. Ends exactly once.
void poll_onedrive_device_code(const std::filesystem::path& database_path, CredentialStore& store,
                               const std::string& source_id, const std::string& client_id,
                               const DeviceAuthorizationAnswer& answer,
                               const std::shared_ptr<DeviceAuthorizationHandle>& handle,
                               const SourceEventEmitter& emit);

}  // namespace brelm
