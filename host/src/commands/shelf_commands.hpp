// The library window's shelf commands: listing, creating, restyling and deleting shelves, and putting publications
// into them or moving them between them. They run on the interface thread; each database step opens its own
// connection and every write is one immediate transaction.
#pragma once

#include "app/command_registry.hpp"

namespace brelm {

void add_shelf_commands(CommandRegistry& r);

}  // namespace brelm
