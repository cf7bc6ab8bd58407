#pragma once

#include "platform/app_shell.hpp"

namespace orvane {

// Runs once when the event loop is ready: the managed states, the main window
// on the start page, the global shortcut.
Status setup_app(AppHandle& app);

}  // namespace orvane
