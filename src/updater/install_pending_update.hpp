#pragma once

#include "platform/command_bridge.hpp"

namespace orvane {

// The page command `install_pending_update`: takes the whole invocation and
// answers it later, from a task.
void install_pending_update(CommandInvocation invocation);

}  // namespace orvane
