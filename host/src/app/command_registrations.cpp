// Every command body the host has, registered in one place: a service that exists adds its commands here, each
// with its body (and, for async+pool commands, its blocking-pool job), and its argument records. A command of the
// table that has no line here answers as an unknown name. The dispatcher adds "start_reader_sync" and
// "get_publication_export_status" itself.
#include "app/command_registry.hpp"

namespace brelm {

namespace {

// Until the sync engine exists the loop does nothing; "start_reader_sync" still starts it once and wakes it after.
Task<void> sync_loop_stub(SyncLoopStart) { co_return; }

// Reader window: the publication shown in the reader window, read under its lock.
void add_reader_window_commands(CommandRegistry& r) {
  r.add_sync("list_open_publication_ids", [](CommandContext& ctx, const CommandArgs&) {
    boost::json::array ids;
    auto current = ctx.state->current_reader_publication->lock();
    if (*current) ids.emplace_back(**current);
    return CommandOutcome::json(ids);
  });
  r.add_sync("current_reader_publication_id", [](CommandContext& ctx, const CommandArgs&) {
    auto current = ctx.state->current_reader_publication->lock();
    if (!*current) return CommandOutcome::null();
    return CommandOutcome::json(boost::json::string(**current));
  });
}

// Sync engine: the wake-up of the sync loop, which never fails.
void add_sync_engine_commands(CommandRegistry& r) {
  r.set_sync_loop(sync_loop_stub);
  r.add_sync("trigger_reader_sync", [](CommandContext& ctx, const CommandArgs&) {
    ctx.worker->wake->notify();
    return CommandOutcome::null();
  });
}

}  // namespace

void register_all_commands(CommandRegistry& registry) {
  add_reader_window_commands(registry);
  add_sync_engine_commands(registry);
}

}  // namespace brelm
