// The online-import command bodies: thin, each reads its arguments and calls the service. The asynchronous ones
// (browse, test, start, the OneDrive device authorization) block on the network, so they run on the blocking pool.
#include "commands/online_import_commands.hpp"

#include <boost/json.hpp>

#include "commands/command_helpers.hpp"
#include "online/import_recovery.hpp"
#include "online/import_start.hpp"
#include "online/onedrive_auth.hpp"
#include "online/onedrive_device_start.hpp"
#include "online/online_import_service.hpp"
#include "online/source_lifecycle.hpp"
#include "online/source_store.hpp"
#include "online/task_decisions.hpp"
#include "app/account_wiring.hpp"

namespace brelm {
namespace {

// The asynchronous commands call this while they build their job, before `ctx` is moved into the
// coroutine, so the job carries its own environment and needs nothing from `ctx`.
OnlineImportEnv env_of(const CommandContext& ctx) { return online_import_env(*ctx.state, ctx.events); }

CommandOutcome null_or_failure(const LibraryResult<void>& result) {
  if (!result) return CommandOutcome::failure(result.error());
  return CommandOutcome::null();
}

// Runs `job` on the blocking pool; its LibraryResult becomes the answer through `answer`.
template <class Job, class Answer>
Task<CommandOutcome> on_pool(CommandContext ctx, Job job, Answer answer) {
  // `ctx` is taken by value, so it lives in the coroutine's frame and is still there after the
  // suspension. Two kinds of failure come back: the outer result fails with plain text when the
  // pool has no result of the job to give, the inner one with the library error the job itself
  // returned. `answer` runs only when both succeeded, and on the coroutine's side, not inside the
  // job.
  auto pending = ctx.runtime->run_blocking(std::move(job));
  auto result = co_await std::move(pending);
  if (!result) co_return CommandOutcome::failure_text(result.error());
  if (!*result) co_return CommandOutcome::failure((*result).error());
  co_return answer(**result);
}

// The variant for jobs that return LibraryResult<void>: there is no value to hand to an answer
// function, so success becomes a null answer.
template <class Job>
Task<CommandOutcome> on_pool_void(CommandContext ctx, Job job) {
  auto pending = ctx.runtime->run_blocking(std::move(job));
  auto result = co_await std::move(pending);
  if (!result) co_return CommandOutcome::failure_text(result.error());
  co_return null_or_failure(*result);
}

}  // namespace

void add_online_import_commands(CommandRegistry& r) {
  // The server address is read once, at registration, and not again for each command.
  add_online_import_commands(r, system_account_services().base_url);
}

void add_online_import_commands(CommandRegistry& r, std::string reader_api_base_url) {
  // These are the three record types that the bodies below read with `args.record`; a new record
  // argument needs its type added here too.
  r.add_record<SaveOnlineImportSourceInput>();
  r.add_record<StartOnlineImportInput>();
  r.add_record<BrowseRequest>();
  // Reads the sources straight from the database path; unlike the other bodies that need the
  // state, it builds no environment.
  r.add_sync("list_online_import_sources", NEEDS_STATE, [](CommandContext& ctx, const CommandArgs&) {
    return record_or_failure(list_source_dtos(ctx.state->database_path));
  });
  r.add_sync("save_online_import_source", NEEDS_STATE, [](CommandContext& ctx, const CommandArgs& args) {
    return record_or_failure(
        save_online_import_source(env_of(ctx), args.record<SaveOnlineImportSourceInput>("input")));
  });
  r.add_sync("delete_online_import_source", NEEDS_STATE, [](CommandContext& ctx, const CommandArgs& args) {
    return null_or_failure(delete_online_import_source(env_of(ctx), args.text("sourceId")));
  });
  // The body is a plain function that returns a task, so its `args` are gone once it returns,
  // possibly before the job has run. The job therefore keeps its own copy of the request.
  r.add_async("browse_online_import_source", NEEDS_STATE, [](CommandContext ctx, CommandArgs args) {
    auto job = [env = env_of(ctx), request = args.record<BrowseRequest>("request")] {
      return browse_online_import_source(env, request);
    };
    return on_pool(std::move(ctx), std::move(job), [](const OnlineBrowsePage& p) { return CommandOutcome::record(p); });
  });
  // Answers null when the test passes, otherwise the error's text.
  r.add_async("test_online_import_source", NEEDS_STATE, [](CommandContext ctx, CommandArgs args) {
    auto job = [env = env_of(ctx), id = args.text("sourceId")] { return test_online_import_source(env, id); };
    return on_pool_void(std::move(ctx), std::move(job));
  });
  // The answer is the task record that start_online_import returns.
  r.add_async("start_online_import", NEEDS_STATE, [](CommandContext ctx, CommandArgs args) {
    auto job = [env = env_of(ctx), input = args.record<StartOnlineImportInput>("input")] {
      return start_online_import(env, input);
    };
    return on_pool(std::move(ctx), std::move(job),
                   [](const OnlineImportTaskDto& t) { return CommandOutcome::record(t); });
  });
  r.add_sync("list_online_import_tasks", NEEDS_STATE, [](CommandContext& ctx, const CommandArgs&) {
    return record_or_failure(list_online_import_tasks(env_of(ctx)));
  });
  r.add_sync("cancel_online_import_task", NEEDS_STATE, [](CommandContext& ctx, const CommandArgs& args) {
    return null_or_failure(cancel_online_import_task(env_of(ctx), args.text("taskId")));
  });
  r.add_sync("retry_online_import_task", NEEDS_STATE, [](CommandContext& ctx, const CommandArgs& args) {
    return null_or_failure(retry_online_import_task(env_of(ctx), args.text("taskId")));
  });
  // The decision is handed on exactly as the page sent it, with no check here; an error from the
  // service becomes the command's failure. The history decision below works the same way.
  r.add_sync("resolve_online_import_conflict", NEEDS_STATE, [](CommandContext& ctx, const CommandArgs& args) {
    return null_or_failure(resolve_online_import_conflict(env_of(ctx), args.text("taskId"), args.text("decision")));
  });
  r.add_sync("resolve_online_import_history", NEEDS_STATE, [](CommandContext& ctx, const CommandArgs& args) {
    return null_or_failure(resolve_online_import_history(env_of(ctx), args.text("taskId"), args.text("decision")));
  });
  r.add_sync("retry_online_import_recovery", NEEDS_STATE, [](CommandContext& ctx, const CommandArgs& args) {
    return null_or_failure(retry_online_import_recovery(env_of(ctx), args.text("taskId")));
  });
  r.add_sync("abandon_online_import_recovery", NEEDS_STATE, [](CommandContext& ctx, const CommandArgs& args) {
    return null_or_failure(abandon_online_import_recovery(env_of(ctx), args.text("taskId")));
  });
  // The base address is copied twice: into the body, because the parameter ends with the
  // registration, and then into each job, because the body can be called again and must keep its
  // own.
  r.add_async("begin_onedrive_device_authorization", NEEDS_STATE, [base = reader_api_base_url](CommandContext ctx,
                                                                                 CommandArgs args) {
    auto job = [env = env_of(ctx), id = args.text("sourceId"), base] {
      return begin_onedrive_device_authorization(env, id, base);
    };
    // device_authorization_json already yields JSON text, so it is passed through as text instead
    // of being written as a record.
    return on_pool(std::move(ctx), std::move(job), [](const DeviceAuthorizationDto& d) {
      return CommandOutcome::json_text(device_authorization_json(d));
    });
  });
  // Needs no application state: the source id alone names the authorization to cancel. The answer
  // is null in every case, so the page cannot tell from it whether one was pending.
  r.add_sync("cancel_onedrive_device_authorization", NEEDS_NOTHING, [](CommandContext&, const CommandArgs& args) {
    cancel_device_authorization(args.text("sourceId"));
    return CommandOutcome::null();
  });
}

}  // namespace brelm
