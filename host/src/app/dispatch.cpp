// The dispatcher: name match, the refusals before a body runs, the three modes, the answer forms, and the two
// commands it answers itself ("start_reader_sync", "get_publication_export_status").
#include "app/dispatch.hpp"
#include "core/records/notes_records.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <boost/json.hpp>
#include <exception>
#include <variant>

#include "app/command_registry.hpp"
#include "core/host_events.hpp"
#include "core/json/argument_reader.hpp"
#include "core/json/json_text.hpp"
#include "platform/runtime.hpp"
#include "platform/startup_trace.hpp"

namespace brelm {

namespace json = boost::json;

void ManagedValues::manage_state(AppState state) {
  std::lock_guard g(mutex_);
  state_ = std::move(state);
}

void ManagedValues::manage_worker(SyncWorker worker) {
  std::lock_guard g(mutex_);
  worker_ = std::move(worker);
}

std::optional<AppState> ManagedValues::state() const {
  std::lock_guard g(mutex_);
  return state_;
}

std::optional<SyncWorker> ManagedValues::worker() const {
  std::lock_guard g(mutex_);
  return worker_;
}

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

namespace {

// The web interface retries on "state not managed" and "before using this command"; keep both fragments.
std::string not_managed_text(std::string_view key, std::string_view command) {
  return "state not managed for field `" + std::string(key) + "` on command `" + std::string(command) +
         "`; start-up registers it before using this command";
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

// The refusal of a command that takes no arguments but was sent a body that is not an argument object.
std::string no_arguments_text(std::string_view command, std::string_view why) {
  return "invalid args for command `" + std::string(command) + "`: " + std::string(why);
}

// Fields whose values a refusal never echoes.
bool is_secret_key(std::string_view key) {
  constexpr std::array<std::string_view, 6> SECRET = {"password",  "confirmPassword", "captchaCode",
                                                      "emailCode", "credential",      "secretAccessKey"};
  for (auto s : SECRET) {
    if (s == key) return true;
  }
  return false;
}

CommandReply json_reply(bool ok, std::string body) { return {ok, std::move(body), JSON_CONTENT_TYPE}; }

CommandReply refusal(const std::string& text) { return json_reply(false, to_json_text(json::string(text))); }

// The outcome in the command's form; the body is moved, never copied (a TXT book's answer is its whole text).
CommandReply to_reply(const CommandSpec& spec, CommandOutcome outcome) {
  using Kind = CommandOutcome::Kind;
  bool command_error_form = spec.error == ErrorForm::CommandError;
  switch (outcome.kind()) {
    case Kind::Json:
      return json_reply(true, outcome.release_body());
    case Kind::Bytes:
      return {true, outcome.release_body(), BYTES_CONTENT_TYPE};
    case Kind::Text:
      return {true, outcome.release_body(), TEXT_CONTENT_TYPE};
    case Kind::Failure:
      if (command_error_form) return json_reply(false, serialize_command_error(to_command_error(outcome.error())));
      return refusal(library_error_message(outcome.error()));
    case Kind::CommandFailure:
      if (command_error_form) return json_reply(false, serialize_command_error(outcome.command_error()));
      return refusal(outcome.command_error().message);
  }
  return refusal("unknown outcome");
}

CommandOutcome abnormal(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return CommandOutcome::failure_text(abnormal_end_text(e.what()));
  } catch (...) {
    return CommandOutcome::failure_text(abnormal_end_text("unknown exception"));
  }
}

// The payload as the argument readers see it. A body that is not JSON at all is a bytes payload; one that only the
// strict reader refuses (a repeated key) keeps the reader's message for the refusal.
struct Payload {
  json::value value;
  bool bytes = false;
  std::string strict_error;
};

Payload read_payload(const std::string& body) {
  Payload p;
  if (body.empty()) {
    p.value = json::object();
    return p;
  }
  auto strict = parse_json_strict(body);
  if (strict) {
    p.value = std::move(*strict);
    return p;
  }
  boost::system::error_code ec;
  json::parse(body, ec);
  if (ec) {
    p.bytes = true;
  } else {
    p.strict_error = strict.error();
  }
  return p;
}

template <class T>
using Read = ArgumentResult<T>;

Read<CommandArgs::Value> read_one(const CommandRegistry& registry, const ArgSpec& arg, const json::value& payload) {
  using Out = Read<CommandArgs::Value>;
  auto wrap = [](auto r) -> Out {
    using T = std::decay_t<decltype(*r)>;
    if (!r) return Out(boost::system::in_place_error, r.error());
    return Out(boost::system::in_place_value, CommandArgs::Value(std::in_place_type<T>, std::move(*r)));
  };
  auto invalid = [](std::string text) {
    return Out(boost::system::in_place_error, ArgumentError{ArgumentError::Kind::invalid, std::move(text)});
  };
  Secrecy secrecy = is_secret_key(arg.key) ? Secrecy::secret : Secrecy::plain;
  switch (arg.kind) {
    case ArgKind::Text:
      return wrap(read_text_argument(payload, arg.key, secrecy));
    case ArgKind::OptText:
      return wrap(read_optional_text_argument(payload, arg.key, secrecy));
    case ArgKind::Bool:
      return wrap(read_bool_argument(payload, arg.key));
    case ArgKind::OptBool:
      return wrap(read_optional_bool_argument(payload, arg.key));
    case ArgKind::Uint:
      return wrap(read_uint_argument(payload, arg.key));
    case ArgKind::Byte:
      return wrap(read_byte_argument(payload, arg.key));
    case ArgKind::Texts:
      return wrap(read_text_list_argument(payload, arg.key));
    case ArgKind::OptTexts:
      return wrap(read_optional_text_list_argument(payload, arg.key));
    case ArgKind::Bytes:
      return wrap(read_bytes_argument(payload, arg.key));
    case ArgKind::Json:
      return wrap(read_json_argument(payload, arg.key));
    case ArgKind::OptJson:
      return wrap(read_optional_json_argument(payload, arg.key));
    case ArgKind::Record: {
      const auto* reader = registry.record_reader(arg.record);
      if (!reader) return invalid("no reader for " + std::string(arg.record));
      return wrap((*reader)(payload, arg.key));
    }
  }
  return invalid("unknown argument kind");
}

// Context first (app, window, state, worker), then the arguments in the table's order; the first that fails
// refuses the call.
struct Prepared {
  CommandContext context;
  CommandArgs args;
};

std::variant<Prepared, CommandReply> prepare(const CommandRegistry& registry, const ManagedValues& managed,
                                             Runtime& runtime, HostEvents& events, WindowControl* windows,
                                             const CommandSpec& spec, const CommandCall& call) {
  Prepared p;
  p.context.spec = &spec;
  p.context.window = call.window_label;
  p.context.events = &events;
  p.context.windows = windows;
  p.context.runtime = &runtime;
  // The row decides the refusal before set-up; the body's declaration decides what it is handed, so a body that
  // reads a value it never declared fails in its own tests rather than in a user's hands.
  const Needs needs = registry.needs(spec.name);
  if (spec.takes(CTX_STATE)) {
    std::optional<AppState> state = managed.state();
    if (!state) return refusal(not_managed_text("state", spec.name));
    if (needs.has(CTX_STATE)) p.context.state = std::move(state);
  }
  if (spec.takes(CTX_WORKER)) {
    std::optional<SyncWorker> worker = managed.worker();
    if (!worker) return refusal(not_managed_text("worker", spec.name));
    if (needs.has(CTX_WORKER)) p.context.worker = std::move(worker);
  }
  auto declared = spec.arguments();
  Payload payload = read_payload(call.body);
  if (declared.empty()) {
    // Nothing to read, but a body that is no argument object at all is refused like any other malformed call.
    if (payload.bytes) return refusal(no_arguments_text(spec.name, "the IPC call used a bytes payload"));
    if (!payload.strict_error.empty()) return refusal(no_arguments_text(spec.name, payload.strict_error));
    if (!payload.value.is_object()) return refusal(no_arguments_text(spec.name, "expected an object"));
    p.args = CommandArgs(&spec, {});
    return p;
  }
  if (payload.bytes) return refusal(bytes_payload_text(spec.name, declared.front().key));
  if (!payload.strict_error.empty()) {
    return refusal(argument_refusal_text(spec.name, declared.front().key,
                                         ArgumentError{ArgumentError::Kind::invalid, payload.strict_error}));
  }
  std::vector<CommandArgs::Value> values;
  values.reserve(declared.size());
  for (const ArgSpec& arg : declared) {
    auto value = read_one(registry, arg, payload.value);
    if (!value) return refusal(argument_refusal_text(spec.name, arg.key, value.error()));
    values.push_back(std::move(*value));
  }
  p.args = CommandArgs(&spec, std::move(values));
  return p;
}

}  // namespace

struct Dispatcher::Impl {
  Impl(Runtime& rt, HostEvents& ev, CommandRegistry reg) : runtime(rt), events(ev), registry(std::move(reg)) {}
  Runtime& runtime;
  HostEvents& events;
  WindowControl* windows = nullptr;  // set once at start-up, before the first call
  CommandRegistry registry;
  ManagedValues managed;
};

namespace {

// Test build's trace: how long a command's job waited for a thread of the blocking pool, and how long it ran.
PoolJob traced_job(std::string_view name, PoolJob job) {
  const auto queued = std::chrono::steady_clock::now();
  return [name = std::string(name), job = std::move(job), queued] {
    const auto began = std::chrono::steady_clock::now();
    CommandOutcome outcome = job();
    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    char line[96];
    std::snprintf(line, sizeof line, " waited %.1f ms for the pool, ran %.1f ms", ms(began - queued),
                  ms(std::chrono::steady_clock::now() - began));
    startup_trace("pool " + name + line);
    return outcome;
  };
}

Task<CommandReply> answer_async(std::shared_ptr<Dispatcher::Impl> impl, const CommandSpec* spec, CommandCall call) {
  auto prepared = prepare(impl->registry, impl->managed, impl->runtime, impl->events, impl->windows, *spec, call);
  if (auto* refused = std::get_if<CommandReply>(&prepared)) co_return std::move(*refused);
  Prepared& p = std::get<Prepared>(prepared);
  const CommandRegistry::Body& body = *impl->registry.find(spec->name);

  if (const auto* async = std::get_if<AsyncBody>(&body)) {
    std::exception_ptr thrown;
    std::optional<CommandOutcome> outcome;
    try {
      Task<CommandOutcome> task = (*async)(std::move(p.context), std::move(p.args));
      outcome = co_await std::move(task);
    } catch (...) {
      thrown = std::current_exception();
    }
    co_return to_reply(*spec, thrown ? abnormal(thrown) : std::move(*outcome));
  }

  const auto& pool = std::get<PoolCommand>(body);
  PoolStart start;
  try {
    start = pool.start(p.context, p.args);
  } catch (...) {
    co_return to_reply(*spec, abnormal(std::current_exception()));
  }
  if (start.answer_now) co_return to_reply(*spec, std::move(*start.answer_now));
  if (!start.job) co_return to_reply(*spec, CommandOutcome::failure_text(abnormal_end_text("no job")));
  if (startup_trace_calls_enabled()) start.job = traced_job(spec->name, std::move(start.job));
  auto pending = impl->runtime.run_blocking(std::move(start.job));
  JobResult<CommandOutcome> done = co_await std::move(pending);
  if (!done) co_return to_reply(*spec, CommandOutcome::failure_text(done.error()));
  CommandOutcome outcome = std::move(*done);
  if (pool.finish) {
    try {
      pool.finish(p.context, outcome);
    } catch (...) {
      outcome = abnormal(std::current_exception());
    }
  }
  co_return to_reply(*spec, std::move(outcome));
}

Task<void> run_async(std::shared_ptr<Dispatcher::Impl> impl, const CommandSpec* spec, CommandCall call, ReplyFn reply) {
  CommandReply answer = co_await answer_async(std::move(impl), spec, std::move(call));
  reply(std::move(answer));
}

// The sync loop starts once per process: the first exchange of the started flag sees false and spawns it; every
// later call sees true and only wakes it. The flag is never cleared.
void add_dispatcher_commands(CommandRegistry& registry) {
  registry.add_sync("start_reader_sync", NEEDS_STATE | NEEDS_WORKER, [&registry](CommandContext& ctx, const CommandArgs&) {
    SyncWorker& worker = *ctx.worker;
    if (worker.started->exchange(true)) {
      worker.wake->notify();
      return CommandOutcome::null();
    }
    const SyncLoop& loop = registry.sync_loop();
    if (loop) {
      SyncLoopStart start{ctx.events, ctx.runtime, *ctx.state, worker};
      ctx.runtime->spawn([loop, start]() { return loop(start); });
    }
    return CommandOutcome::null();
  });
  registry.add_sync("get_publication_export_status", NEEDS_STATE, [](CommandContext& ctx, const CommandArgs&) {
    std::optional<ExportStatus> status = ctx.state->export_state->lock()->status;
    if (!status) return CommandOutcome::null();
    return CommandOutcome::json(write_record(*status));
  });
}

}  // namespace

Dispatcher::Dispatcher(Runtime& runtime, HostEvents& events)
    : Dispatcher(runtime, events, [] {
        CommandRegistry registry;
        register_all_commands(registry);
        return registry;
      }()) {}

Dispatcher::Dispatcher(Runtime& runtime, HostEvents& events, CommandRegistry registry)
    : impl_(std::make_shared<Impl>(runtime, events, std::move(registry))) {
  // Registered on the registry inside impl_: the start body reads the sync loop from it.
  add_dispatcher_commands(impl_->registry);
}

Dispatcher::~Dispatcher() = default;

void Dispatcher::set_window_control(WindowControl* windows) { impl_->windows = windows; }

ManagedValues& Dispatcher::managed() { return impl_->managed; }
const CommandRegistry& Dispatcher::registry() const { return impl_->registry; }

bool Dispatcher::dispatch(const CommandCall& call, ReplyFn reply) {
  const CommandSpec* spec = find_command(call.name);
  if (!spec) return false;
  const CommandRegistry::Body* body = impl_->registry.find(spec->name);
  if (!body) return false;

  if (const auto* sync = std::get_if<SyncBody>(body)) {
    auto prepared = prepare(impl_->registry, impl_->managed, impl_->runtime, impl_->events, impl_->windows, *spec, call);
    if (auto* refused = std::get_if<CommandReply>(&prepared)) {
      reply(std::move(*refused));
      return true;
    }
    Prepared& p = std::get<Prepared>(prepared);
    CommandReply answer;
    try {
      answer = to_reply(*spec, (*sync)(p.context, p.args));
    } catch (...) {
      answer = to_reply(*spec, abnormal(std::current_exception()));
    }
    reply(std::move(answer));
    return true;
  }

  auto impl = impl_;
  CommandCall owned = call;
  impl_->runtime.spawn([impl, spec, owned, reply]() { return run_async(impl, spec, owned, reply); });
  return true;
}

}  // namespace brelm
