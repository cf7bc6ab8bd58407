#pragma once

#include "platform/command_bridge.hpp"

namespace orvane {

// The window commands this shell provides to pages (when granted):
// "plugin:window|set_badge_count" with {"count": integer or null}.
void install_window_commands(CommandBridge& bridge);

}  // namespace orvane
