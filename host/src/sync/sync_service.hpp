// The sync loop of the process and its cycle: find the signed-in account, open the sync session for it, respect the
// back-off and the spacing between attempts, run one pass under its time-out while holding the run guard, record a
// failure, announce the status, then sleep until the next cycle is due or a wake-up arrives. The sync-now command
// runs the same cycle itself. Also the account check every step runs after a network answer, and the announcement
// of the synced preferences.
//
// Invariants:
//  1. At most one pass runs at a time: a pass runs only while its cycle holds the session's run guard, and the guard
//     is released only after the pass job has returned (a time-out stops the pass cooperatively; no database work of
//     a timed-out pass is left running beside the next one).
//  2. A pass failure is recorded only while the session and the token are unchanged since the cycle began.
//  3. A wake-up given while a cycle runs ends the following wait at once; several count as one.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/records/sync_records.hpp"
#include "platform/runtime.hpp"
#include "sync/sync_engine.hpp"

namespace brelm {

inline constexpr std::chrono::seconds SYNC_NOW_LIMIT{60};

// Succeeds only while the ticket is current, the ticket's account is still the active one and the credential store
// still holds the token in use; otherwise "ACCOUNT_SWITCHED", not retryable.
ReaderApiResult<void> check_account_unchanged(const SyncPassContext& ctx, std::string_view token);

// Eight "reader-roaming-preference-changed" events, one per synced field, sharing one new revision. Silent.
void publish_synced_preferences(HostEvents* events, const AppState& state);

// The failure a cycle records for a pass that failed with `error` at `now`: "SYNC_TIMEOUT" when a transport
// time-out struck at the pass's deadline, else the error as it came.
ReaderApiError pass_failure_at_deadline(ReaderApiError error, std::chrono::steady_clock::time_point now,
                                        std::chrono::steady_clock::time_point deadline);

// One cycle: its wait, or none when `outer_deadline` (the sync-now minute) struck first; then nothing was recorded.
struct SyncCycleOutcome {
  std::optional<SyncWait> wait;
  bool timed_out() const { return !wait; }
};
Task<SyncCycleOutcome> run_sync_cycle(Runtime& runtime, HostEvents* events, AppState state, SyncWorker worker,
                                      const SyncEngine& engine,
                                      std::optional<std::chrono::steady_clock::time_point> outer_deadline = {});

// The loop; never ends by itself.
Task<void> run_sync_worker(Runtime& runtime, HostEvents* events, AppState state, SyncWorker worker,
                           const SyncEngine& engine);

// "synchronize_reader_now": clears the back-off, runs cycles for at most a minute until one really ran, wakes the
// loop and answers the fresh status.
Task<LibraryResult<ReaderSyncStatusDto>> synchronize_reader_now(Runtime& runtime, HostEvents* events, AppState state,
                                                        SyncWorker worker, const SyncEngine& engine);

}  // namespace brelm
