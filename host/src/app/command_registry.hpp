// What a command body is and how it is registered. Each service registers its commands in
// command_registrations.cpp, one line per command with its body (and, for async+pool commands, its blocking-pool
// job), so the whole protocol reads in one file. A command of the table that is not registered answers as an
// unknown name until its service exists.
//
// Bodies receive their arguments already read and checked against the table (a call that cannot be read is refused
// before any body runs) and their context: the calling window, the events to the windows, and copies of the managed
// `AppState` and `SyncWorker` when the table says the command takes them.
#pragma once

#include <any>
#include <boost/json/value.hpp>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/command_table.hpp"
#include "core/app_state.hpp"
#include "core/json/argument_reader.hpp"
#include "core/json/record_io.hpp"
#include "core/library_error.hpp"
#include "platform/runtime.hpp"
#include "sync/sync_worker.hpp"

namespace brelm {

class HostEvents;
class WindowControl;

// A record argument read by its record's reader and held without its type until the body asks for it.
template <class Record>
ArgumentResult<std::any> read_any_record_argument(const boost::json::value& payload, std::string_view key) {
  using Out = ArgumentResult<std::any>;
  auto record = read_record_argument<Record>(payload, key);
  if (!record) return Out(boost::system::in_place_error, record.error());
  return Out(boost::system::in_place_value, std::any(std::move(*record)));
}

// A command's arguments, read in the table's order. Each accessor must match the key's kind in the table; asking
// for a key the command does not declare, or with another kind, is a programming error and throws
// std::logic_error (the dispatcher turns that into an answer like any other abnormal end).
class CommandArgs {
 public:
  using Value =
      std::variant<std::monostate, std::string, std::optional<std::string>, bool, std::optional<bool>, std::uint64_t,
                   std::uint8_t, std::vector<std::string>, std::optional<std::vector<std::string>>,
                   std::vector<std::uint8_t>, boost::json::value, std::optional<boost::json::value>, std::any>;

  CommandArgs() = default;
  CommandArgs(const CommandSpec* spec, std::vector<Value> values) : spec_(spec), values_(std::move(values)) {}

  const std::string& text(std::string_view key) const { return get<std::string>(key); }
  const std::optional<std::string>& optional_text(std::string_view key) const {
    return get<std::optional<std::string>>(key);
  }
  bool flag(std::string_view key) const { return get<bool>(key); }
  std::optional<bool> optional_flag(std::string_view key) const { return get<std::optional<bool>>(key); }
  std::uint64_t uint(std::string_view key) const { return get<std::uint64_t>(key); }
  std::uint8_t byte(std::string_view key) const { return get<std::uint8_t>(key); }
  const std::vector<std::string>& texts(std::string_view key) const { return get<std::vector<std::string>>(key); }
  const std::optional<std::vector<std::string>>& optional_texts(std::string_view key) const {
    return get<std::optional<std::vector<std::string>>>(key);
  }
  const std::vector<std::uint8_t>& bytes(std::string_view key) const { return get<std::vector<std::uint8_t>>(key); }
  const boost::json::value& json(std::string_view key) const { return get<boost::json::value>(key); }
  const std::optional<boost::json::value>& optional_json(std::string_view key) const {
    return get<std::optional<boost::json::value>>(key);
  }
  template <class Record>
  const Record& record(std::string_view key) const {
    const Record* r = std::any_cast<Record>(&get<std::any>(key));
    if (!r) throw_mismatch(key);
    return *r;
  }

 private:
  template <class T>
  const T& get(std::string_view key) const {
    const T* v = std::get_if<T>(&slot(key));
    if (!v) throw_mismatch(key);
    return *v;
  }
  const Value& slot(std::string_view key) const;
  [[noreturn]] void throw_mismatch(std::string_view key) const;

  const CommandSpec* spec_ = nullptr;
  std::vector<Value> values_;
};

// One managed value of a body's context, present when the body declared that it reads it (and its row gives it).
// Reading one that is absent is a programming error: it throws std::logic_error, which the dispatcher answers as an
// abnormal end, instead of running on through an empty value.
template <class T>
class GivenValue {
 public:
  GivenValue() = default;
  GivenValue(std::optional<T> value) : value_(std::move(value)) {}  // NOLINT: filled from the managed values
  GivenValue& operator=(std::optional<T> value) {
    value_ = std::move(value);
    return *this;
  }
  explicit operator bool() const { return value_.has_value(); }
  bool has_value() const { return value_.has_value(); }
  T& operator*() { return get(); }
  const T& operator*() const { return get(); }
  T* operator->() { return &get(); }
  const T* operator->() const { return &get(); }

 private:
  T& get() { return value_ ? *value_ : throw_absent(); }
  const T& get() const { return value_ ? *value_ : throw_absent(); }
  [[noreturn]] static T& throw_absent() {
    throw std::logic_error("a command body read a managed value it did not declare or its row does not give");
  }
  std::optional<T> value_;
};

// The managed values a body reads, declared where it is registered. The registry refuses a declaration that asks for
// more than the command's row gives (a body that dereferences a state its row never hands it would crash the host),
// and the dispatcher hands a body only what it declared.
struct Needs {
  std::uint8_t bits = CTX_NONE;  // CTX_STATE and/or CTX_WORKER
  constexpr Needs operator|(Needs other) const { return Needs{static_cast<std::uint8_t>(bits | other.bits)}; }
  constexpr bool has(ContextBits bit) const { return (bits & bit) != 0; }
};
inline constexpr Needs NEEDS_NOTHING{CTX_NONE};
inline constexpr Needs NEEDS_STATE{CTX_STATE};
inline constexpr Needs NEEDS_WORKER{CTX_WORKER};

// What a body receives besides its arguments.
struct CommandContext {
  const CommandSpec* spec = nullptr;
  std::string window;            // "app"/"window": the label of the calling window
  HostEvents* events = nullptr;  // "app": events to every window
  WindowControl* windows = nullptr;  // "app": the windows by label (sync bodies only: interface thread); may be null
  Runtime* runtime = nullptr;
  GivenValue<AppState> state;     // present when the body declared NEEDS_STATE
  GivenValue<SyncWorker> worker;  // present when the body declared NEEDS_WORKER
};

// A body's answer before it is put in the command's form: a result, or a failure that the dispatcher sends as a
// message string, or as a CommandError object for the transfer commands.
class CommandOutcome {
 public:
  enum class Kind { Json, Bytes, Text, Failure, CommandFailure };

  static CommandOutcome json(const boost::json::value& value);  // written with the compact record writer
  static CommandOutcome json_text(std::string text);
  static CommandOutcome null() { return json_text("null"); }
  static CommandOutcome bytes(std::string bytes);
  // A UTF-8 text answered as it is, not as a JSON string: a large stored document reaches the page without being
  // escaped here and parsed once more there. The caller has checked that it is valid UTF-8.
  static CommandOutcome text(std::string text);
  template <class Record>
  static CommandOutcome record(const Record& r) {
    return json(write_record(r));
  }
  static CommandOutcome failure(LibraryError error);
  // An owner's error text (an error key such as "EXPORT_BUSY", or a message), sent as it is.
  static CommandOutcome failure_text(std::string text) { return failure(LibraryError::other(std::move(text))); }
  static CommandOutcome failure(CommandError error);

  Kind kind() const { return kind_; }
  bool ok() const { return kind_ == Kind::Json || kind_ == Kind::Bytes || kind_ == Kind::Text; }
  const std::string& body() const { return body_; }                     // the JSON text or the bytes of a result
  std::string release_body() { return std::move(body_); }               // the body moved out (a book's text is large)
  const LibraryError& error() const { return error_; }                  // Kind::Failure
  const CommandError& command_error() const { return command_error_; }  // Kind::CommandFailure

 private:
  CommandOutcome() = default;
  Kind kind_ = Kind::Json;
  std::string body_;
  LibraryError error_;
  CommandError command_error_;
};

// A synchronous body: runs on the interface thread inside `dispatch`.
using SyncBody = std::function<CommandOutcome(CommandContext&, const CommandArgs&)>;
// An asynchronous body: a task on the worker threads (network requests, short database steps). It owns its context
// and arguments. See runtime.hpp on awaiting a job made by a capturing lambda.
using AsyncBody = std::function<Task<CommandOutcome>(CommandContext, CommandArgs)>;

// An async+pool command: `start` runs in the task (range checks, claims, copying what the job needs) and gives the
// job, or an outcome that answers at once; the job runs once on the blocking pool; `finish`, when given, runs in
// the task after a job that returned (events, wake-ups, releasing what `start` took) and may change the answer.
// A job that throws is answered with the runtime's abnormal-end text and `finish` does not run. A claim moved into
// the job (as a shared_ptr, since jobs are copyable functions) is released when the job has ended.
using PoolJob = std::function<CommandOutcome()>;
struct PoolStart {
  PoolJob job;
  std::optional<CommandOutcome> answer_now;  // set instead of `job` to answer without running a job
};
struct PoolCommand {
  std::function<PoolStart(CommandContext&, const CommandArgs&)> start;
  std::function<void(CommandContext&, CommandOutcome&)> finish;
};

// The shared parts of the sync worker that the sync loop runs with, and the loop itself (the sync engine's
// `run_sync_worker`; until the sync engine exists, a stub that returns at once).
struct SyncLoopStart {
  HostEvents* events = nullptr;
  Runtime* runtime = nullptr;
  AppState state;
  SyncWorker worker;
};
using SyncLoop = std::function<Task<void>(SyncLoopStart)>;

class CommandRegistry {
 public:
  using Body = std::variant<SyncBody, AsyncBody, PoolCommand>;
  using RecordReader = std::function<ArgumentResult<std::any>(const boost::json::value&, std::string_view)>;

  // Each throws std::logic_error when `name` is not in the table, is registered twice, has another mode, or when
  // `needs` asks for a managed value that the command's row does not give.
  void add_sync(std::string_view name, Needs needs, SyncBody body);
  void add_async(std::string_view name, Needs needs, AsyncBody body);
  void add_pool(std::string_view name, Needs needs, PoolCommand command);
  // The reader of an argument record ("SaveReaderNoteInput", ...), by the record's codec name. A command with a
  // record argument cannot be registered before its record's reader.
  template <class Record>
  void add_record() {
    add_record_reader(RecordCodec<Record>::name, [](const boost::json::value& payload, std::string_view key) {
      return read_any_record_argument<Record>(payload, key);
    });
  }
  void set_sync_loop(SyncLoop loop) { sync_loop_ = std::move(loop); }

  const Body* find(std::string_view name) const;
  // What the body registered under `name` declared it reads (NEEDS_NOTHING for a name with no body).
  Needs needs(std::string_view name) const;
  const RecordReader* record_reader(std::string_view record) const;
  const SyncLoop& sync_loop() const { return sync_loop_; }
  // Table order; the names whose bodies exist.
  std::vector<std::string_view> registered_names() const;

 private:
  void add(std::string_view name, CommandMode mode, Needs needs, Body body);
  void add_record_reader(std::string_view record, RecordReader reader);

  struct Entry {
    Body body;
    Needs needs;
  };
  std::map<std::string_view, Entry> bodies_;  // keys point into the command table
  std::map<std::string, RecordReader, std::less<>> record_readers_;
  SyncLoop sync_loop_;
};

// The registrations of command_registrations.cpp: every command whose service exists. The dispatcher adds its own
// two ("start_reader_sync", "get_publication_export_status") to every registry it is given.
void register_all_commands(CommandRegistry& registry);

}  // namespace brelm
