// The two read-only sync commands: "get_reader_sync_status" (where the signed-in account's synchronisation stands,
// which the library window polls and the account panel reads for the first-sync choice) and
// "list_reader_sync_conflicts" (the account's open conflicts). Neither wakes the sync loop nor changes a row.
#pragma once

#include "app/command_registry.hpp"

namespace brelm {

void add_sync_status_commands(CommandRegistry& r);

}  // namespace brelm
