/*
 * Shares one read-only engine between the background sync loop and the command that synchronises
 * on demand, while the trigger command merely signals the loop and answers without waiting for a
 * cycle.
 */
#include "commands/sync_engine_commands.hpp"

#include "core/json/record_io.hpp"
#include "core/records/sync_records.hpp"
#include "sync/sync_service.hpp"

namespace brelm {

void add_sync_engine_commands(CommandRegistry& r, std::shared_ptr<const SyncEngine> engine) {
  // A coroutine lambda reads its captures through the closure, not from its own frame, so this
  // closure must outlive the loop it starts.
  r.set_sync_loop([engine](SyncLoopStart start) -> Task<void> {
    co_await run_sync_worker(*start.runtime, start.events, start.state, start.worker, *engine);
  });
  r.add_sync("trigger_reader_sync", NEEDS_WORKER, [](CommandContext& ctx, const CommandArgs&) {
    ctx.worker->wake->notify();
    return CommandOutcome::null();
  });
  // The same lifetime rule holds here: the closure has to exist until the awaited synchronisation
  // has finished.
  r.add_async("synchronize_reader_now", NEEDS_STATE | NEEDS_WORKER, [engine](CommandContext ctx, CommandArgs) -> Task<CommandOutcome> {
    auto status = co_await synchronize_reader_now(*ctx.runtime, ctx.events, *ctx.state, *ctx.worker, *engine);
    if (!status) co_return CommandOutcome::failure(status.error());
    co_return CommandOutcome::record(*status);
  });
}

}  // namespace brelm
