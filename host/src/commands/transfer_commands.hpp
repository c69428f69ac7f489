// The cloud transfer commands: start an upload or a download, resume, cancel and pause a task, and the task list
// that the library window polls for progress. The asynchronous ones run their body on the blocking pool (it may
// hash a whole book or call the server); the runners they start outlive the command.
#pragma once

#include "app/command_registry.hpp"
#include "cloud/transfer_runs.hpp"

namespace brelm {

void add_transfer_commands(CommandRegistry& r);
// `services.runtime` is ignored: each call uses the dispatcher's runtime.
void add_transfer_commands(CommandRegistry& r, TransferServices services);

}  // namespace brelm
