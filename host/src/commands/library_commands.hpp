// The library window's listing commands.
#pragma once

#include "app/command_registry.hpp"

namespace brelm {

void add_library_commands(CommandRegistry& r);

}  // namespace brelm
