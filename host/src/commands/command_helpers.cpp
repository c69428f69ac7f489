/*
 * Gives the commands their shared checks: reading a count from JSON, deciding whether a path may
 * be read, and waking the sync worker. The grant check is one process-wide function, and while it
 * is unset it grants nothing.
 */
#include "commands/command_helpers.hpp"

#include <mutex>

#include <boost/json/value.hpp>

#include "platform/files.hpp"

namespace brelm {
namespace {

std::mutex grant_mutex;
std::function<bool(const std::filesystem::path&)> grant_check;  // guarded by grant_mutex

}  // namespace

std::optional<std::uint64_t> count_of(const boost::json::value& value) {
  if (value.is_uint64()) return value.get_uint64();
  // A parsed 5 is held as a signed integer, so both integer kinds count; -1 and 5.0 give none.
  if (value.is_int64() && value.get_int64() >= 0) return static_cast<std::uint64_t>(value.get_int64());
  return std::nullopt;
}

void set_path_grant_check(std::function<bool(const std::filesystem::path&)> check) {
  std::lock_guard g(grant_mutex);
  grant_check = std::move(check);
}

bool is_path_granted_by_user(const std::filesystem::path& path) {
  std::function<bool(const std::filesystem::path&)> check;
  {
    std::lock_guard g(grant_mutex);
    // Copied so that the check runs without the lock; a check that called set_path_grant_check
    // would otherwise deadlock.
    check = grant_check;
  }
  return check && check(path);
}

bool may_read_user_path(const AppState& state, const PathGrantCheck& granted, const std::filesystem::path& path) {
  if (!path.is_absolute()) return false;
  return is_strictly_inside(path, state.data_root) || (granted && granted(path));
}

void wake_sync_worker(const CommandContext& ctx) {
  if (ctx.worker && ctx.worker->wake) ctx.worker->wake->notify();
}

void wake_sync_worker_on_success(CommandContext& ctx, CommandOutcome& outcome) {
  if (outcome.ok()) wake_sync_worker(ctx);
}

}  // namespace brelm
