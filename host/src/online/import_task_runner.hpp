// The import task runner: every request to work on a task becomes one run, queued first come first served for
// one of two process-wide permits (two runs work at a time, however many wait). A run takes the task's lease,
// runs the pipeline, turns a failure into the task's final state, releases the lease, lets a source being deleted
// go once its last task ended, and emits the task's change. Nothing of a run reaches whoever started it.
//
// Runs are blocking work (source requests, file writes, hashing, the library import), so each permit is a thread
// of its own that takes queued runs in order and ends when the queue is empty; no run ever blocks the interface
// thread or the task runtime's workers.
#pragma once

#include <chrono>
#include <string>

#include "online/online_import_env.hpp"

namespace brelm {

inline constexpr std::size_t IMPORT_RUN_PERMITS = 2;

// Queues one run for the task and returns at once.
void start_task_runner(const OnlineImportEnv& env, const std::string& task_id);

// The body of one run (what a permit's thread does with a queued request).
void run_leased_import_task(const OnlineImportEnv& env, const std::string& task_id);

// The outcome of a failed run, from the failure's key and whether a cancel was asked for.
struct RunOutcome {
  std::string state;  // "CANCELED", "FAILED" or "REJECTED"
  std::optional<std::string> error_key;
  bool retryable = false;
  std::optional<std::string> retry_after;  // when a busy server asked to be tried again
};
RunOutcome outcome_of_failure(const std::string& key, bool cancel_requested);
// The ten keys that end a task REJECTED.
bool is_rejection_error_key(std::string_view key);

// Tests: waits until no run is queued or working; false when `limit` passed first.
bool wait_for_import_runs_idle(std::chrono::milliseconds limit);

}  // namespace brelm
