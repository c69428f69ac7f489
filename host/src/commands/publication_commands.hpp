// The library window's commands that take publications out of the managed library or change the title and author
// the library shows for one. Each claims its publications for editing first, so a publication open in the reader
// window, being imported over, edited or exported is refused with the claim's text and left as it was.
#pragma once

#include "app/command_registry.hpp"

namespace brelm {

void add_publication_commands(CommandRegistry& r);

}  // namespace brelm
