// Registrations of the sync status commands (see sync_status_commands.hpp). Each reads on a connection of its own on
// the blocking pool and takes no lock of the sync session, so it may run while a sync pass writes.
#include "commands/sync_status_commands.hpp"

#include "commands/command_helpers.hpp"
#include "core/records/sync_records.hpp"
#include "sync/sync_conflict_list.hpp"
#include "sync/sync_runtime.hpp"

namespace brelm {

void add_sync_status_commands(CommandRegistry& r) {
  r.add_pool("get_reader_sync_status", NEEDS_STATE, state_job([](const AppState& s, const CommandArgs&) {
               return record_or_failure(load_sync_status(s));
             }));
  r.add_pool("list_reader_sync_conflicts", NEEDS_STATE, state_job([](const AppState& s, const CommandArgs&) {
               return record_or_failure(load_active_sync_conflicts(s));
             }));
}

}  // namespace brelm
