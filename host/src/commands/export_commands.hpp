// The publication export (start, cancel; its status is answered by the dispatcher) and the share picture's save.
#pragma once

#include "app/command_registry.hpp"

namespace brelm {

void add_export_commands(CommandRegistry& r);

}  // namespace brelm
