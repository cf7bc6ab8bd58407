#pragma once

#include "platform/app_shell.hpp"
#include "platform/services/hotkey_registry.hpp"

namespace orvane {

// The global shortcut brings the main window forward on the dashboard.
void on_global_shortcut(AppHandle& app, const HotkeyPress& press);

}  // namespace orvane
