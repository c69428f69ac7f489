// The sync worker handle that commands receive (argument key "worker"): the reader API client of the sync loop, the
// sync session shared with the commands, the loop's wake-up signal and the flag that records whether the loop was
// started. A copy shares the session, the signal and the flag and holds its own copy of the client.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/guarded.hpp"
#include "core/library_error.hpp"
#include "platform/wake_signal.hpp"
#include "reader_api/reader_api_client.hpp"

namespace brelm {

// Guards the sync pass: a second pass never runs while one runs.
struct SyncSession {
  std::optional<std::string> account_id;
  std::uint64_t generation = 0;
  bool running = false;
  // Passes in a row of this account that ended with work left and no less of it than the pass before: what tells
  // a pass that cannot finish (a loop of any kind) from an outbox that drains over several passes.
  std::uint32_t unsettled_passes = 0;
  std::size_t left_after_last_pass = 0;
};

struct SyncWorker {
  ReaderApiClient client;
  std::shared_ptr<Guarded<SyncSession>> session;
  std::shared_ptr<WakeSignal> wake;
  std::shared_ptr<std::atomic<bool>> started;
};

// Forgets the session's account, advances its generation and clears its running flag, so a pass that was under
// way for the previous account stops at its next check.
void clear_sync_session(Guarded<SyncSession>& session);

// Built once at start-up from the built-in default base URL; fails with the client builder's `Other` error.
LibraryResult<SyncWorker> new_reader_api_client();
LibraryResult<SyncWorker> new_reader_api_client(std::string_view base_url);

}  // namespace brelm
