#pragma once

// The update pill's page commands, from the update pill window only.

#include "platform/command_bridge.hpp"
#include "updater/install/install_pending_update.hpp"

namespace orvane {

// The pending update as {"version","notes"} (in that order), or null.
void get_pending_update(CommandInvocation& inv);
// Marks the pending update dismissed and closes the pill.
void dismiss_update_pill(CommandInvocation& inv);

}  // namespace orvane
