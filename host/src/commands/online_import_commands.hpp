// Registrations of the fifteen online-import commands: sources (list, save, delete, browse, test), tasks (start,
// list, cancel, retry, the two decisions), the cloud-history recovery (retry, abandon) and the OneDrive device
// authorization (begin, cancel). Each answers its result as JSON or the error's text, which for a keyed failure is
// the key itself.
#pragma once

#include <string>

#include "app/command_registry.hpp"

namespace brelm {

void add_online_import_commands(CommandRegistry& r);
// With the reader-account server that the OneDrive authorization asks for its public configuration.
void add_online_import_commands(CommandRegistry& r, std::string reader_api_base_url);

}  // namespace brelm
