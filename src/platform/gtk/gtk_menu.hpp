#pragma once

// Native menus as GTK widgets: the application menu as a GtkMenuBar inside a
// window, and the tray's GtkMenu (which AppIndicator exports over D-Bus).

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/native_menu.hpp"

namespace orvane::gtk {

// Where a menu's activations go. Predefined items act through `predefined`;
// a menu without it (the tray's) leaves them out.
struct GtkMenuActions {
    std::function<void(const MenuActivation&)> activate;
    std::function<void(PredefinedAction)> predefined;
};

enum class AcceleratorUse {
    // Registered in the group: the key combination activates the item.
    active,
    // Only shown beside the text (a tray menu has no window to take keys).
    shown,
};

// Appends `items` to `shell`. Identified items follow their handle's text.
// With `group`, identified items' accelerators are registered there.
void fill_gtk_menu(GtkMenuShell* shell, const std::vector<MenuEntry>& items,
                   const std::shared_ptr<GtkMenuActions>& actions, GtkAccelGroup* group, AcceleratorUse use);

// The GDK key and modifiers of an accelerator; none for a key GDK lacks.
std::optional<std::pair<guint, GdkModifierType>> gdk_accelerator(const Accelerator& accelerator);

}  // namespace orvane::gtk
