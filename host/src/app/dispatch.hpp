// The command dispatcher: the one entry through which the shell hands over every command the web interface sends.
// It matches the name against the command table, refuses a call before its body runs (managed value not registered
// yet, argument missing or of the wrong kind), runs a synchronous command at once on the calling (interface)
// thread, and runs an asynchronous one as a task of the runtime, with its blocking-pool job where it has one.
//
// Invariants:
//  1. `dispatch` returns false, and never calls `reply`, only for a name that is not in the table or whose body is
//     not registered; for every other call `reply` is called exactly once, from whichever thread finished it.
//  2. Refusals (not managed, missing key, invalid args, bytes payload) are JSON strings; a body's failure is in the
//     command's error form (a message string, or a `CommandError` object for the transfer commands).
//  3. The sync loop is started by the first "start_reader_sync" only: one atomic exchange of the worker's started
//     flag decides it, so calls at the same moment from both windows still start one loop.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/app_state.hpp"
#include "sync/sync_worker.hpp"

namespace brelm {

class HostEvents;
class Runtime;
class WindowControl;
class CommandRegistry;

struct CommandCall {
  std::string window_label;  // "main" or "reader": the web view that made the call
  std::string name;
  std::string body;  // the JSON text of the arguments, an object or an array; empty means {}
};

struct CommandReply {
  bool ok;
  // ok: the JSON text of the result, or the raw bytes when `content_type` is "application/octet-stream";
  // not ok: the JSON text of the error, a JSON string or a CommandError object.
  std::string body;
  std::string content_type;
};

// Called exactly once per handled call, from any thread.
using ReplyFn = std::function<void(CommandReply)>;

inline constexpr const char* JSON_CONTENT_TYPE = "application/json";
inline constexpr const char* BYTES_CONTENT_TYPE = "application/octet-stream";
inline constexpr const char* TEXT_CONTENT_TYPE = "text/plain; charset=utf-8";

// The values that start-up registers for the commands: "state" (after the database is migrated) and "worker"
// (after the reader API client is built). Until then every command that takes one is refused and the web
// interface retries. Registered once; read from the interface thread and the runtime's workers.
class ManagedValues {
 public:
  void manage_state(AppState state);
  void manage_worker(SyncWorker worker);
  std::optional<AppState> state() const;  // a copy sharing the registered value's locks
  std::optional<SyncWorker> worker() const;

 private:
  mutable std::mutex mutex_;
  std::optional<AppState> state_;     // guarded by mutex_
  std::optional<SyncWorker> worker_;  // guarded by mutex_
};

class Dispatcher {
 public:
  // With every registration of command_registrations.cpp. `runtime` and `events` must outlive the dispatcher.
  Dispatcher(Runtime& runtime, HostEvents& events);
  // With the registrations given (tests register their own bodies through the same entry).
  Dispatcher(Runtime& runtime, HostEvents& events, CommandRegistry registry);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Call on the interface thread. False ("not handled") for an unknown name; the shell then answers
  // "Command <name> not found" itself.
  bool dispatch(const CommandCall& call, ReplyFn reply);

  ManagedValues& managed();
  const CommandRegistry& registry() const;
  // The windows that synchronous bodies act on; set once before the first call (none: a body finds no window).
  void set_window_control(WindowControl* windows);

  struct Impl;  // opaque; shared with the tasks still running

 private:
  std::shared_ptr<Impl> impl_;  // shared with the tasks still running
};

// The shell's text for a name that was not handled.
std::string command_not_found_text(std::string_view name);

}  // namespace brelm
