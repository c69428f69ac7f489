// Registrations of the sync engine: the loop that "start_reader_sync" starts, "trigger_reader_sync" (a wake-up)
// and "synchronize_reader_now" (cycles of its own for at most a minute, answering the fresh status).
#pragma once

#include <memory>

#include "app/command_registry.hpp"
#include "sync/sync_engine.hpp"

namespace brelm {

// The engine lives as long as the registry's bodies and the loop they start.
void add_sync_engine_commands(CommandRegistry& r, std::shared_ptr<const SyncEngine> engine);

}  // namespace brelm
