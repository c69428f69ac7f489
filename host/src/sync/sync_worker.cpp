/*
 * Builds the worker handle around a client, with an empty session, a wake-up signal and an unset
 * started flag, and empties a session so that tickets and run guards issued earlier no longer
 * match its generation.
 */
#include "sync/sync_worker.hpp"

namespace brelm {

LibraryResult<SyncWorker> new_reader_api_client(std::string_view base_url) {
  auto client = build_reader_api_client(base_url);
  if (!client) return client.error();
  return SyncWorker{std::move(*client), std::make_shared<Guarded<SyncSession>>(), std::make_shared<WakeSignal>(),
                    std::make_shared<std::atomic<bool>>(false)};
}

LibraryResult<SyncWorker> new_reader_api_client() { return new_reader_api_client(configured_reader_api_base_url()); }

void clear_sync_session(Guarded<SyncSession>& session) {
  auto s = session.lock();
  s->generation += 1;
  s->account_id.reset();
  s->running = false;
  s->unsettled_passes = 0;
  s->left_after_last_pass = 0;
}

}  // namespace brelm
