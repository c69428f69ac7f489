// The roaming preference commands: the web interface's preference store mirrors the eight roaming preferences into
// the current owner's document (the active account's, else the local one) and reads it back. The sync loop pushes
// and pulls that document; these commands only wake it.
#pragma once

#include "app/command_registry.hpp"

namespace brelm {

void add_preference_commands(CommandRegistry& r);

}  // namespace brelm
