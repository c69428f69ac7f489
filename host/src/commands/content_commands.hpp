// The commands through which the reader window loads a publication: its content, comic pages and display pages,
// and chunked reads of the managed book file.
#pragma once

#include "app/command_registry.hpp"

namespace brelm {

void add_content_commands(CommandRegistry& r);

}  // namespace brelm
