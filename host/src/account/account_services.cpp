// The account services of this installation and the reset of the sync session after an account change.
#include "account/account_services.hpp"

#include "sync/sync_service.hpp"

namespace brelm {

AccountServices system_account_services() {
  return AccountServices{configured_reader_api_base_url(), system_account_token_store(),
                         std::make_shared<CountingSemaphore>(1),
                         [](HostEvents* events, const AppState& state) { publish_synced_preferences(events, state); }};
}

void clear_sync_session(Guarded<SyncSession>& session) {
  auto s = session.lock();
  s->generation += 1;
  s->account_id.reset();
  s->running = false;
}

}  // namespace brelm
