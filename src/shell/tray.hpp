#pragma once

// The tray icon and its menu: jumps to the workspace's sections, the update
// check, and quitting.

#include "platform/app_shell.hpp"

namespace orvane {

inline constexpr std::string_view kTrayIconId = "orvane-tray";

// Builds the nine items (handing `check-update` to the update service right
// after it exists), the menu and the icon with its two handlers. A creation or
// build error is returned.
Status build_tray(AppHandle& app);

void on_tray_menu_event(AppHandle& app, const MenuActivation& activation);
void on_tray_icon_event(AppHandle& app, const NotifyIconPointer& pointer);

}  // namespace orvane
