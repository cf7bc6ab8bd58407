/*
 * Handles the global hotkey: only a press acts, showing the main window on the default route.
 */
#include "shell/global_shortcut.hpp"

#include "shell/route_url.hpp"
#include "shell/show_main_window.hpp"

namespace orvane {

void on_global_shortcut(AppHandle& app, const HotkeyPress& press) {
    if (press.state != HotkeyState::Pressed) return;
    show_main_window(app, kDefaultRoute);
}

}  // namespace orvane
