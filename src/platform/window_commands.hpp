#pragma once

#include "platform/command_bridge.hpp"

namespace orvane {

// "plugin:window|set_badge_count" with {"count": integer or null}.
void window_set_badge_count(CommandInvocation& inv);

}  // namespace orvane
