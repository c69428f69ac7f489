// Starting runners so that a task never has two, the wrappers that record a runner's failure in its task, and the
// download scheduler that every 5 seconds puts interrupted and transiently failed downloads of the active account
// back to work (at most two running).
//
// Invariants:
//  1. A task id is in the running set from the moment its runner is started until that runner's last database
//     write; a start that finds the id there starts nothing (the running runner sees the task RUNNING again).
//  2. Runners do their blocking work (network, files, hashing) on the runtime's transfer pool, never on the
//     blocking pool or the interface thread: a runner holds its thread for minutes, and the commands and the sync
//     pass must find the blocking pool free however many transfers the user starts (those beyond the transfer
//     pool's threads wait in its queue, RUNNING). Commands only write rows and start runners.
//  3. An upload's wait for the sync to push its publication holds no thread: it is a task that looks at the event
//     with a short blocking job every 100 ms.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "account/account_token_store.hpp"
#include "cloud/transfer_run.hpp"
#include "cloud/transfer_store.hpp"
#include "cloud/upload_runner.hpp"
#include "platform/runtime.hpp"

namespace brelm {

inline constexpr auto SCHEDULER_PERIOD = std::chrono::seconds(5);

// What the transfer commands, runners and scheduler need besides the state.
struct TransferServices {
  std::string base_url{DEFAULT_READER_API_BASE_URL};
  AccountTokenStore tokens;
  Runtime* runtime = nullptr;
};

bool claim_transfer_run(std::string_view task_id);
// The process is ending: every runner stops quietly at its next check (while data arrives, at least every chunk),
// leaving its task RUNNING for the next start-up's recovery, so that quitting never waits for a transfer.
void stop_transfer_runners();
bool transfer_runners_stopping();
#ifdef BRELM_TEST_SEAMS
void resume_transfer_runners_for_tests();  // the next start-up, within one test process
#endif
void release_transfer_run(std::string_view task_id);

// Detached; nothing when a runner for the id is running. `on_end`, when given, runs after the runner released
// its id (tests wait on it).
void start_upload_runner(Runtime& runtime, TransferRun run, UploadSource source, std::optional<std::string> event_id);
void start_download_runner(Runtime& runtime, TransferRun run);

// The wrappers, run on the transfer pool by the start functions; exposed for tests that drive one to its end.
// An upload failure aborts the server session (when the task has one) and resets the task through
// `fail_upload_transfer` with the error's code; a download failure ends it through `fail_download_transfer`.
void upload_runner_task(const TransferRun& run, const UploadSource& source, const std::optional<std::string>& event_id,
                        EventWait wait = EventWait::block);
void download_runner_task(const TransferRun& run);

// One scheduler cycle: the active account with its token, its claimed downloads started. Errors are dropped.
void run_scheduler_cycle(const AppState& state, const TransferServices& services);
// Spawns the loop (first cycle at once, then every 5 s) on the runtime, detached, for the process's lifetime.
void spawn_download_scheduler(const AppState& state, const TransferServices& services);

}  // namespace brelm
