// Small builders for the common command shapes: a blocking-pool job that needs only the application state and the
// arguments, and the translation of a service result into the command's answer.
#pragma once

#include "app/command_registry.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace boost::json {
class value;
}

namespace brelm {

// A non-negative JSON integer (a page's offset or size), or none.
std::optional<std::uint64_t> count_of(const boost::json::value& value);

// Whether the user handed this path to the process (a native dialog or a drop). Commands that read or write outside
// the data root accept only such paths. The running app sets the check once, from the shell's grants; until then
// (and in tests that set none) nothing outside the data root is granted.
void set_path_grant_check(std::function<bool(const std::filesystem::path&)> check);
bool is_path_granted_by_user(const std::filesystem::path& path);

// Whether a command may read this path the page sent: an absolute path inside the data root, or one that `granted`
// says the user handed over. The commands that read files from the page all take their paths through this check.
using PathGrantCheck = std::function<bool(const std::filesystem::path&)>;
bool may_read_user_path(const AppState& state, const PathGrantCheck& granted, const std::filesystem::path& path);

// A pool command whose job is `job(state, args)`; the state and arguments are copied into the job.
template <class Job>
PoolCommand state_job(Job job) {
  return PoolCommand{[job](CommandContext& ctx, const CommandArgs& args) {
                       return PoolStart{[job, state = *ctx.state, args] { return job(state, args); }};
                     },
                     {}};
}

// Wakes the sync loop when the command was given the worker, so a committed change is pushed soon.
void wake_sync_worker(const CommandContext& ctx);
// A pool command's finish step: wakes the sync loop after a successful answer only (a failed write has nothing new
// for other devices).
void wake_sync_worker_on_success(CommandContext& ctx, CommandOutcome& outcome);

// A service result as the answer: its record's JSON form, or its error's message.
template <class T>
CommandOutcome record_or_failure(const LibraryResult<T>& result) {
  if (!result) return CommandOutcome::failure(result.error());
  return CommandOutcome::record(*result);
}

}  // namespace brelm
