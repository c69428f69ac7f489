// The online-import command bodies: thin, each reads its arguments and calls the service.
#include "commands/online_import_commands.hpp"

#include "commands/command_helpers.hpp"
#include "online/onedrive_auth.hpp"
#include "online/online_import_service.hpp"
#include "online/source_lifecycle.hpp"
#include "online/source_store.hpp"

namespace brelm {
namespace {

OnlineImportEnv env_of(const CommandContext& ctx) { return online_import_env(*ctx.state, ctx.events); }

CommandOutcome null_or_failure(const LibraryResult<void>& result) {
  if (!result) return CommandOutcome::failure(result.error());
  return CommandOutcome::null();
}

}  // namespace

void add_online_import_commands(CommandRegistry& r) {
  r.add_record<SaveOnlineImportSourceInput>();
  r.add_sync("list_online_import_sources", [](CommandContext& ctx, const CommandArgs&) {
    return record_or_failure(list_source_dtos(ctx.state->database_path));
  });
  r.add_sync("save_online_import_source", [](CommandContext& ctx, const CommandArgs& args) {
    return record_or_failure(
        save_online_import_source(env_of(ctx), args.record<SaveOnlineImportSourceInput>("input")));
  });
  r.add_sync("delete_online_import_source", [](CommandContext& ctx, const CommandArgs& args) {
    return null_or_failure(delete_online_import_source(env_of(ctx), args.text("sourceId")));
  });
  r.add_sync("list_online_import_tasks", [](CommandContext& ctx, const CommandArgs&) {
    return record_or_failure(list_online_import_tasks(env_of(ctx)));
  });
  r.add_sync("cancel_online_import_task", [](CommandContext& ctx, const CommandArgs& args) {
    return null_or_failure(cancel_online_import_task(env_of(ctx), args.text("taskId")));
  });
  r.add_sync("retry_online_import_task", [](CommandContext& ctx, const CommandArgs& args) {
    return null_or_failure(retry_online_import_task(env_of(ctx), args.text("taskId")));
  });
  r.add_sync("cancel_onedrive_device_authorization", [](CommandContext&, const CommandArgs& args) {
    cancel_device_authorization(args.text("sourceId"));
    return CommandOutcome::null();
  });
}

}  // namespace brelm
