#pragma once

// The application menu as a menu bar inside a window.

#include <functional>

#include "platform/native_menu.hpp"

namespace orvane::gtk {

class GtkWindowImpl;

// Shows `menu` in `window`, replacing the menu bar it had. Identified items'
// keys become the window's; predefined items act on this window and its view.
void install_app_menu(GtkWindowImpl& window, const Menu& menu, std::function<void(const MenuActivation&)> activate);

}  // namespace orvane::gtk
