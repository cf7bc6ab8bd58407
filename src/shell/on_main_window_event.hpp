#pragma once

// The main window's events: the update pill follows its place and focus, and
// a close request hides the window instead, so the program runs on in the tray.

#include "platform/app_shell.hpp"

namespace orvane {

void on_main_window_event(const AppHandle& app, const ShellWindow& main, const ShellWindowEvent& event);

}  // namespace orvane
