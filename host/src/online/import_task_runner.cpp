// The queue of runs and the two permit threads.
//
// Invariants:
//  1. At most IMPORT_RUN_PERMITS threads exist; each holds one permit for as long as it takes runs off the queue.
//  2. Runs leave the queue in the order they were queued (a fair semaphore).
//  3. `busy` counts queued plus working runs; it reaches 0 only when every run has emitted its event.
#include "online/import_task_runner.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include <boost/json/serialize.hpp>

#include "online/import_pipeline.hpp"
#include "online/import_staging.hpp"
#include "online/import_task_store.hpp"
#include "online/source_errors.hpp"
#include "online/source_lifecycle.hpp"

namespace brelm {
namespace {

struct QueuedRun {
  OnlineImportEnv env;
  std::string task_id;
};

struct RunQueue {
  std::mutex mutex;
  std::condition_variable idle;
  std::deque<QueuedRun> queued;
  std::size_t threads = 0;
  std::size_t busy = 0;
};

// Kept until the process ends; never destroyed, so a permit thread still working at exit finds it.
RunQueue& run_queue() {
  static auto* queue = new RunQueue;
  return *queue;
}

void permit_thread() {
  RunQueue& q = run_queue();
  for (;;) {
    QueuedRun run;
    {
      std::lock_guard lock(q.mutex);
      if (q.queued.empty()) {
        --q.threads;
        return;
      }
      run = std::move(q.queued.front());
      q.queued.pop_front();
    }
    try {
      run_leased_import_task(run.env, run.task_id);
    } catch (...) {
      // A run absorbs every failure of its own; the task keeps its row and is restarted at the next start-up.
    }
    std::lock_guard lock(q.mutex);
    if (--q.busy == 0) q.idle.notify_all();
  }
}

// Runs of tasks of the same remote file take turns: a second import of a book waits for the first to end and then
// meets the import's own check against what the first brought (which asks nothing when the bytes are the same),
// instead of downloading beside it and colliding with it half-way.
class RemoteFileTurn {
 public:
  explicit RemoteFileTurn(std::optional<std::string> key) : key_(std::move(key)) {
    if (!key_) return;
    std::unique_lock lock(state().mutex);
    state().ended.wait(lock, [&] { return !state().running.contains(*key_); });
    state().running.insert(*key_);
  }
  ~RemoteFileTurn() {
    if (!key_) return;
    {
      std::lock_guard lock(state().mutex);
      state().running.erase(*key_);
    }
    state().ended.notify_all();
  }
  RemoteFileTurn(const RemoteFileTurn&) = delete;
  RemoteFileTurn& operator=(const RemoteFileTurn&) = delete;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable ended;
    std::set<std::string> running;
  };
  static State& state() {
    static State s;
    return s;
  }
  std::optional<std::string> key_;
};

// The remote file a task imports: its source and its reference.
std::optional<std::string> remote_file_key(const std::filesystem::path& db, const std::string& task_id) {
  auto task = get_import_task(db, task_id);
  if (!task) return std::nullopt;
  return task->source_id.value_or("URL") + "\n" + boost::json::serialize(task->remote_ref);
}

// Whether the task's download was put together from more than one answer.
bool was_resumed(const OnlineImportTaskRecord& task) {
  if (!task.decision_context || !task.decision_context->is_object()) return false;
  const auto* resumed = task.decision_context->get_object().if_contains("resumed");
  return resumed && resumed->is_bool() && resumed->get_bool();
}

}  // namespace

bool is_rejection_error_key(std::string_view key) {
  static constexpr std::string_view KEYS[] = {
      "ONLINE_SOURCE_SIZE_EXCEEDED",        "ONLINE_SOURCE_DRM_UNSUPPORTED",
      "ONLINE_SOURCE_CONTENT_MISMATCH",     "ONLINE_SOURCE_REDIRECT_BLOCKED",
      "ONLINE_SOURCE_TARGET_UNSUPPORTED",   "ONLINE_SOURCE_FORMAT_UNSUPPORTED",
      "ONLINE_SOURCE_URL_USERINFO_FORBIDDEN", "ONLINE_SOURCE_URL_FRAGMENT_FORBIDDEN",
      "ONLINE_SOURCE_DISK_SPACE_INSUFFICIENT", "ONLINE_SOURCE_PRIVATE_NETWORK_FORBIDDEN",
  };
  for (auto k : KEYS) {
    if (k == key) return true;
  }
  return false;
}

RunOutcome outcome_of_failure(const std::string& key, bool cancel_requested) {
  if (key == ONLINE_IMPORT_CANCELED || cancel_requested) return {"CANCELED", std::nullopt, false};
  // A silent connection is as temporary as a closed one: the task keeps its bytes for a retry that resumes.
  const bool retryable = key == ONLINE_IMPORT_TEMP_IO_FAILED || key == ONLINE_SOURCE_RATE_LIMITED ||
                         key == ONLINE_SOURCE_UNREACHABLE || key == ONLINE_SOURCE_TIMEOUT ||
                         key == ONLINE_SOURCE_SERVER_FAILED || key == ONLINE_SOURCE_RETRY_LATER ||
                         key == ONLINE_IMPORT_RESUMED_PIECES_DIFFER;
  return {is_rejection_error_key(key) ? "REJECTED" : "FAILED", key, retryable, std::nullopt};
}

void start_task_runner(const OnlineImportEnv& env, const std::string& task_id) {
  RunQueue& q = run_queue();
  std::lock_guard lock(q.mutex);
  q.queued.push_back({env, task_id});
  ++q.busy;
  if (q.threads < IMPORT_RUN_PERMITS) {
    ++q.threads;
    std::thread(permit_thread).detach();
  }
}

void run_leased_import_task(const OnlineImportEnv& env, const std::string& task_id) {
  const auto& db = env.state.database_path;
  const RemoteFileTurn turn(remote_file_key(db, task_id));
  auto leased = acquire_task_lease(db, task_id);
  if (!leased || !*leased) return;
  const std::string token = (*leased)->lease_token;
  const std::optional<std::string> source_id = (*leased)->task.source_id;

  auto ran = run_online_import_task(env, task_id, token);
  if (!ran) {
    const std::string key = task_error_key(ran.error());
    if (key != ONLINE_IMPORT_LEASE_LOST) {
      auto now_task = get_import_task(db, task_id);
      const bool cancel_requested = now_task && now_task->state == "CANCEL_REQUESTED";
      RunOutcome outcome = outcome_of_failure(key, cancel_requested);
      const std::string detail = ran.error().detail();
      if (key == ONLINE_SOURCE_RETRY_LATER && detail.size() > key.size() + 2) {
        outcome.retry_after = detail.substr(key.size() + 2);
      }
      // A file put together from more than one answer that is no book may be two versions spliced (a server that
      // kept its entity tag across a change): the pieces are dropped, and the retry downloads it from the start.
      if (key == ONLINE_SOURCE_CONTENT_MISMATCH && now_task && was_resumed(*now_task) &&
          (now_task->state == "VALIDATING" || now_task->state == "IMPORTING") &&
          drop_staged_download(env, *now_task, token)) {
        outcome = {"FAILED", std::string(ONLINE_IMPORT_RESUMED_PIECES_DIFFER), true, std::nullopt};
      }
      // An import that already began cannot be rejected any more; it fails for good with the same key instead of
      // being left IMPORTING without its staged file.
      if (outcome.state == "REJECTED" && now_task && now_task->state == "IMPORTING") outcome.state = "FAILED";
      const auto recorded =
          record_task_outcome(db, task_id, outcome.state, outcome.error_key, outcome.retryable, token,
                              outcome.retry_after);
      if (recorded && !outcome.retryable) {
        // A retryable failure keeps its staged bytes and its own secret for the retry; an outcome that could not
        // be recorded keeps them for the run that picks the task up next.
        if (auto again = get_import_task(db, task_id)) (void)cleanup_task_staging(env, *again);
      }
    }
  }
  (void)release_task_lease(db, task_id, token);
  if (source_id) (void)finish_source_deletion(env, *source_id);
  emit_task_changed(env, task_id);
}

bool wait_for_import_runs_idle(std::chrono::milliseconds limit) {
  RunQueue& q = run_queue();
  std::unique_lock lock(q.mutex);
  return q.idle.wait_for(lock, limit, [&] { return q.busy == 0; });
}

}  // namespace brelm
