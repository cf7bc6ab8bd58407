#pragma once

// The application menu: editing, history, reload, zoom and window commands.
// Its own commands act on the main window only.

#include <cstdint>

#include "platform/app_shell.hpp"

namespace orvane {

enum class ZoomKind { step, reset };

// Builds the menu, makes it the application's menu and installs
// on_app_menu_event. A creation error is returned.
Status build_app_menu(AppHandle& app);

void on_app_menu_event(AppHandle& app, const MenuActivation& activation);

// Steps the main window's zoom by `delta` percent within 75..150, or resets it
// to 100. Without a main window nothing changes. Loop thread only.
void step_main_zoom(AppHandle& app, ZoomKind kind, std::int32_t delta = 0);

// The main window's zoom in percent (100 at start; never read back from the view).
std::int32_t main_zoom_percent();

}  // namespace orvane
