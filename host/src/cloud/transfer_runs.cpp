// Runner starts, failure wrappers and the download scheduler (see transfer_runs.hpp).
#include "cloud/transfer_runs.hpp"

#include <atomic>
#include <mutex>
#include <set>

#include "cloud/cloud_gate.hpp"
#include "cloud/download_runner.hpp"
#include "cloud/transfer_recovery.hpp"
#include "cloud/upload_runner.hpp"
#include "reader_api/transfer_requests.hpp"

namespace brelm {

namespace {

std::mutex& running_mutex() {
  static std::mutex m;
  return m;
}
std::set<std::string, std::less<>>& running_transfer_ids() {
  static std::set<std::string, std::less<>> ids;
  return ids;
}
std::atomic<bool> stopping{false};

}  // namespace

bool claim_transfer_run(std::string_view task_id) {
  std::lock_guard lock(running_mutex());
  return running_transfer_ids().emplace(task_id).second;
}

void stop_transfer_runners() { stopping.store(true); }
bool transfer_runners_stopping() { return stopping.load(); }
#ifdef BRELM_TEST_SEAMS
void resume_transfer_runners_for_tests() {
  stopping.store(false);
  // Runners dropped from the transfer pool's queue at the end never released their ids; a new start has none.
  std::lock_guard lock(running_mutex());
  running_transfer_ids().clear();
}
#endif

void release_transfer_run(std::string_view task_id) {
  std::lock_guard lock(running_mutex());
  auto found = running_transfer_ids().find(task_id);
  if (found != running_transfer_ids().end()) running_transfer_ids().erase(found);
}

namespace {

void end_upload_run(const TransferRun& run, const LibraryResult<void>& outcome) {
  if (!outcome && !transfer_runners_stopping()) {
    // The key, not the message: the card says the failure in the interface's own words for it.
    const std::string key = error_code(outcome.error());
    if (auto task = load_transfer_task(run.state, run.task_id, run.account_id); task && task->upload_id) {
      if (auto client = build_reader_api_client(run.base_url); client) {
        (void)abort_upload_session(*client, run.token, *task->upload_id);
      }
    }
    fail_upload_transfer(run.state, run.task_id, key);
  }
  release_transfer_run(run.task_id);
}

}  // namespace

void upload_runner_task(const TransferRun& run, const UploadSource& source, const std::optional<std::string>& event_id,
                        EventWait wait) {
  LibraryResult<void> outcome = LibraryError::other("READER_API_ERROR");
  try {
    outcome = run_upload_task(run, source, event_id, wait);
  } catch (const std::exception& e) {
    outcome = LibraryError::other(e.what());
  }
  end_upload_run(run, outcome);
}

void download_runner_task(const TransferRun& run) {
  LibraryResult<void> outcome = LibraryError::other("READER_API_ERROR");
  try {
    outcome = run_download_task(run);
  } catch (const std::exception& e) {
    outcome = LibraryError::io(e.what());
  }
  // A runner cut short by the end of the process leaves its task to the next start-up's recovery.
  if (!outcome && !transfer_runners_stopping()) {
    fail_download_transfer(run.state, run.task_id, error_code(outcome.error()));
  }
  release_transfer_run(run.task_id);
}

void start_upload_runner(Runtime& runtime, TransferRun run, UploadSource source, std::optional<std::string> event_id) {
  if (!claim_transfer_run(run.task_id)) return;
  if (!event_id) {
    runtime.post_transfer(
        [run = std::move(run), source = std::move(source)] { upload_runner_task(run, source, std::nullopt); });
    return;
  }
  // The wait for the sync to push the publication's event is a task: it holds no thread between its looks, so the
  // sync pass it waits for (and everything else) finds the pools free however many uploads wait.
  runtime.spawn(
      [&runtime, run = std::move(run), source = std::move(source), event_id = std::move(*event_id)]() -> Task<void> {
        const PublicationEventWait wait = publication_event_wait_from_now();
        LibraryResult<std::optional<Check>> decided = std::optional<Check>();
        for (;;) {
          auto look =
              runtime.run_blocking([run, event_id, wait] { return look_at_publication_event(run, event_id, wait); });
          auto seen = co_await std::move(look);
          decided = seen ? std::move(*seen) : LibraryResult<std::optional<Check>>(LibraryError::other(seen.error()));
          if (!decided || *decided) break;
          co_await runtime.sleep_for(PUBLICATION_EVENT_POLL);
        }
        if (decided && **decided == Check::go_on) {
          runtime.post_transfer(
              [run, source, event_id] { upload_runner_task(run, source, event_id, EventWait::acknowledged); });
        } else if (decided) {
          release_transfer_run(run.task_id);
        } else {
          runtime.post_blocking([run, error = decided.error()] { end_upload_run(run, error); });
        }
      });
}

void start_download_runner(Runtime& runtime, TransferRun run) {
  if (!claim_transfer_run(run.task_id)) return;
  runtime.post_transfer([run = std::move(run)] { download_runner_task(run); });
}

void run_scheduler_cycle(const AppState& state, const TransferServices& services) {
  // The credential store is asked only when there is something to resume: with the Secret Service every read is a
  // D-Bus round trip, and a locked keyring would ask the user to unlock it every 5 seconds.
  auto account = require_cloud_account(state);
  if (!account) return;
  if (auto pending = has_resumable_downloads(state, *account); !pending || !*pending) return;
  auto session = require_cloud_session(state, services.tokens);
  if (!session) return;
  auto claimed = claim_resumable_downloads(state, session->account_id);
  if (!claimed || !services.runtime) return;
  for (const auto& id : *claimed) {
    start_download_runner(*services.runtime,
                          TransferRun{state, id, session->account_id, session->token, services.base_url});
  }
}

void spawn_download_scheduler(const AppState& state, const TransferServices& services) {
  if (!services.runtime) return;
  Runtime* runtime = services.runtime;
  runtime->spawn([state, services, runtime]() -> Task<void> {
    for (;;) {
      auto cycle = runtime->run_blocking([state, services] { run_scheduler_cycle(state, services); });
      (void)co_await std::move(cycle);
      co_await runtime->sleep_for(SCHEDULER_PERIOD);
    }
  });
}

}  // namespace brelm
