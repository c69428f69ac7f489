// The account services of this installation (see account_wiring.hpp).
#include "app/account_wiring.hpp"

#include "sync/sync_service.hpp"

namespace brelm {

AccountServices system_account_services() {
  return AccountServices{configured_reader_api_base_url(), system_account_token_store(),
                         std::make_shared<CountingSemaphore>(1),
                         [](HostEvents* events, const AppState& state) { publish_synced_preferences(events, state); }};
}

}  // namespace brelm
