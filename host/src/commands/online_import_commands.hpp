// Registrations of the online-import commands whose work exists: the source list, save and delete, the task list,
// cancel and retry, and the cancel of a OneDrive device authorization. Each answers its result as JSON or the
// error's text, which for a keyed failure is the key itself.
#pragma once

#include "app/command_registry.hpp"

namespace brelm {

void add_online_import_commands(CommandRegistry& r);

}  // namespace brelm
