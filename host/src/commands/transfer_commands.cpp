// Transfer command bodies (see transfer_commands.hpp).
#include "commands/transfer_commands.hpp"

#include <boost/json.hpp>

#include "cloud/private_image.hpp"
#include "cloud/transfer_commands_impl.hpp"
#include "commands/blocking_answer.hpp"
#include "commands/command_helpers.hpp"

namespace brelm {

namespace {

// Takes the services by value and fills in the runtime of the current call. The default services
// are registered with a null runtime, and the registered original stays unchanged for the next
// command.
TransferServices with_runtime(TransferServices services, const CommandContext& ctx) {
  services.runtime = ctx.runtime;
  return services;
}

// Holds a copy of the wake handle instead of the context, so it can be called after the command
// has ended. Without a worker or handle it returns an empty function; calling an empty
// std::function throws, so it must be tested before use.
std::function<void()> wake_of(const CommandContext& ctx) {
  if (!ctx.worker || !ctx.worker->wake) return {};
  return [wake = ctx.worker->wake] { wake->notify(); };
}

}  // namespace

// Supplies the configured service address, the system's token store and the real grant check to
// the overload below. They are obtained once, at registration, and then copied into the command
// bodies.
void add_transfer_commands(CommandRegistry& r) {
  add_transfer_commands(r, TransferServices{configured_reader_api_base_url(), system_account_token_store(),
                                            nullptr},
                        is_path_granted_by_user);
}

void add_transfer_commands(CommandRegistry& r, TransferServices services,
                           std::function<bool(const std::filesystem::path&)> is_granted) {
  r.add_async("start_reader_upload", NEEDS_STATE | NEEDS_WORKER, [services](CommandContext ctx, CommandArgs args) {
    // The job is built in a statement of its own because it copies from ctx, which the next line
    // moves away. Within a single call the order of evaluating arguments is unspecified, so the
    // job might read a moved-from context.
    auto job = [s = with_runtime(services, ctx), state = *ctx.state, wake = wake_of(ctx),
                id = args.text("cloudPublicationId")] { return start_reader_upload(state, s, wake, id); };
    return run_job(std::move(ctx), std::move(job));
  });
  // A download is given no wake callback, and so the command does not require the worker.
  r.add_async("start_reader_download", NEEDS_STATE, [services](CommandContext ctx, CommandArgs args) {
    auto job = [s = with_runtime(services, ctx), state = *ctx.state, id = args.text("cloudPublicationId")] {
      return start_reader_download(state, s, id);
    };
    return run_job(std::move(ctx), std::move(job));
  });
  // Resuming hands over the same wake callback as starting an upload and therefore needs the
  // worker, unlike download and cancel.
  r.add_async("resume_reader_transfer", NEEDS_STATE | NEEDS_WORKER, [services](CommandContext ctx, CommandArgs args) {
    auto job = [s = with_runtime(services, ctx), state = *ctx.state, wake = wake_of(ctx),
                id = args.text("taskId")] { return resume_reader_transfer(state, s, wake, id); };
    return run_job(std::move(ctx), std::move(job));
  });
  r.add_async("cancel_reader_transfer", NEEDS_STATE, [services](CommandContext ctx, CommandArgs args) {
    auto job = [s = with_runtime(services, ctx), state = *ctx.state, id = args.text("taskId")] {
      return cancel_reader_transfer(state, s, id);
    };
    return run_job(std::move(ctx), std::move(job));
  });
  // Pausing needs only the state and the task id, no services or runtime, so it is answered within
  // the call.
  r.add_sync("pause_reader_transfer", NEEDS_STATE, [](CommandContext& ctx, const CommandArgs& args) {
    auto paused = pause_reader_transfer(*ctx.state, args.text("taskId"));
    if (!paused) return CommandOutcome::failure(paused.error());
    return CommandOutcome::null();
  });
  r.add_async("upload_reader_private_image", NEEDS_STATE, [services, is_granted](CommandContext ctx,
                                                                    CommandArgs args) -> Task<CommandOutcome> {
    // The path is built once, and this same value is both checked and captured by the job, so the
    // file that is read is the one that passed the check.
    const std::filesystem::path path(args.text("sourcePath"));
    // The page names the file, so only one the user handed over (or one of our own) is read and sent away.
    if (!may_read_user_path(*ctx.state, is_granted, path)) {
      co_return CommandOutcome::failure(LibraryError::other(PRIVATE_IMAGE_PATH_NOT_GRANTED));
    }
    auto pending = ctx.runtime->run_blocking([services, state = *ctx.state, type = args.text("blobType"),
                                              cloud = args.optional_text("cloudPublicationId"), path] {
      return upload_reader_private_image(state, services, type, cloud, path);
    });
    auto result = co_await std::move(pending);
    // Three cases are unwrapped in order: the pool job itself failed, the upload returned an
    // error, or there is a record to answer. Dereferencing twice is valid only after both tests.
    if (!result) co_return CommandOutcome::failure_text(result.error());
    if (!*result) co_return CommandOutcome::failure((*result).error());
    co_return CommandOutcome::record(**result);
  });
  // The list is read within the call and answered as JSON built by transfer_tasks_json, not
  // through the record route used for the uploaded image.
  r.add_sync("list_reader_transfer_tasks", NEEDS_STATE, [](CommandContext& ctx, const CommandArgs&) {
    auto tasks = list_transfer_tasks(*ctx.state);
    if (!tasks) return CommandOutcome::failure(tasks.error());
    return CommandOutcome::json(transfer_tasks_json(*tasks));
  });
}

}  // namespace brelm
