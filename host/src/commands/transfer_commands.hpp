// The cloud transfer commands: start an upload or a download, resume, cancel and pause a task, and the task list
// that the library window polls for progress; and the upload of one local image as a private blob of the account. The asynchronous ones run their body on the blocking pool (it may
// hash a whole book or call the server); the runners they start outlive the command.
#pragma once

#include <filesystem>
#include <functional>

#include "app/command_registry.hpp"
#include "cloud/transfer_runs.hpp"

namespace brelm {

void add_transfer_commands(CommandRegistry& r);
// `services.runtime` is ignored: each call uses the dispatcher's runtime. `is_granted` tells which paths outside
// the data root the user handed over (the private image upload reads only those); none grants nothing there.
void add_transfer_commands(CommandRegistry& r, TransferServices services,
                           std::function<bool(const std::filesystem::path&)> is_granted = {});

}  // namespace brelm
