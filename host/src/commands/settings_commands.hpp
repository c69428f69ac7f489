// The settings page's commands: close-to-tray, the content cache and its limit, the data paths and the platform.
// They stay on this installation: no event, no sync.
#pragma once

#include "app/command_registry.hpp"

namespace brelm {

void add_settings_commands(CommandRegistry& r);

}  // namespace brelm
