// What the account operations need from outside besides the application state: the reader API base URL (the
// built-in default; tests point it at a loopback server), the session-token store, the one-permit lock that
// serialises sign-in, registration and sign-out, and the sync engine's announcement of the synced preferences.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "account/account_token_store.hpp"
#include "core/app_state.hpp"
#include "platform/runtime.hpp"
#include "reader_api/reader_api_client.hpp"

namespace brelm {

class HostEvents;

struct AccountServices {
  std::string base_url{DEFAULT_READER_API_BASE_URL};
  AccountTokenStore tokens;
  // Serves waiters in arrival order; shared by every copy of the services.
  std::shared_ptr<CountingSemaphore> session_lock = std::make_shared<CountingSemaphore>(1);
  // Announces the synced preferences of the owner now current to every window; silent on failure.
  std::function<void(HostEvents*, const AppState&)> publish_synced_preferences;
};

// The services of this installation (built-in base URL, system credential store): app/account_wiring.hpp.

}  // namespace brelm
