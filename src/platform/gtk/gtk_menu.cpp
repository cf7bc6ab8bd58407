/*
 * Turns a list of menu entries into GTK menu widgets appended to a shell, recursing into submenus.
 * Each item's "activate" handler gets a heap record holding a shared reference to the actions, and
 * GTK deletes that record when the handler's closure is destroyed. gdk_accelerator converts an
 * accelerator into a GDK key and modifier mask, which is either registered in an accel group or
 * only displayed on the item's label.
 */
#include "platform/gtk/gtk_menu.hpp"

#include <string>

#include "platform/gtk/accelerator_keysym.hpp"

namespace orvane::gtk {
namespace {

// The shared pointer keeps the actions alive for as long as any item's handler still exists.
struct Activation {
    std::shared_ptr<GtkMenuActions> actions;
    std::string id;
};

struct Predefined {
    std::shared_ptr<GtkMenuActions> actions;
    PredefinedAction action;
};

void add_identified(GtkMenuShell* shell, const MenuItem& item, const std::shared_ptr<GtkMenuActions>& actions,
                    GtkAccelGroup* group, AcceleratorUse use) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text().c_str());
    gtk_widget_set_sensitive(widget, item.enabled());
    if (item.accelerator()) {
        if (auto key = gdk_accelerator(*item.accelerator())) {
            // Only the active use with a group makes the keys trigger the item; otherwise,
            // including active use with no group, the combination is only drawn on the label.
            if (use == AcceleratorUse::active && group) {
                gtk_widget_add_accelerator(widget, "activate", group, key->first, key->second, GTK_ACCEL_VISIBLE);
            } else if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget)); label && GTK_IS_ACCEL_LABEL(label)) {
                gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key->first, key->second);
            }
        }
    }
    // The destroy notify frees the Activation once the handler is disconnected or the widget is
    // finalized.
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* a = static_cast<Activation*>(data);
            // An empty activate callback makes the item do nothing.
            if (a->actions->activate) a->actions->activate(MenuActivation{a->id});
        }),
        new Activation{actions, item.id()}, +[](gpointer data, GClosure*) { delete static_cast<Activation*>(data); },
        GConnectFlags(0));
    // The handle's text changes reach the widget; the reference keeps it valid
    // for as long as a handle lives.
    auto ref = std::shared_ptr<GtkWidget>(GTK_WIDGET(g_object_ref(widget)), [](GtkWidget* w) { g_object_unref(w); });
    item.on_text_changed([ref](const std::string& text) { gtk_menu_item_set_label(GTK_MENU_ITEM(ref.get()), text.c_str()); });
    gtk_menu_shell_append(shell, widget);
}

void add_predefined(GtkMenuShell* shell, const PredefinedMenuItem& item, const std::shared_ptr<GtkMenuActions>& actions) {
    // A predefined item is left out entirely when there is no predefined handler.
    if (!actions->predefined) return;
    // No accelerator of its own: Control+C, V, X, Z and A stay with the page.
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* p = static_cast<Predefined*>(data);
            p->actions->predefined(p->action);
        }),
        new Predefined{actions, item.action}, +[](gpointer data, GClosure*) { delete static_cast<Predefined*>(data); },
        GConnectFlags(0));
    gtk_menu_shell_append(shell, widget);
}

}  // namespace

std::optional<std::pair<guint, GdkModifierType>> gdk_accelerator(const Accelerator& accelerator) {
    const guint key = gdk_keyval_from_name(keysym_name(accelerator.key).c_str());
    // An unknown name yields GDK_KEY_VoidSymbol; 0 is rejected too, so no item gets an unusable
    // key.
    if (key == GDK_KEY_VoidSymbol || key == 0) return std::nullopt;
    int mods = 0;
    if (accelerator.control) mods |= GDK_CONTROL_MASK;
    if (accelerator.shift) mods |= GDK_SHIFT_MASK;
    if (accelerator.alt) mods |= GDK_MOD1_MASK;
    if (accelerator.super) mods |= GDK_SUPER_MASK;
    // For example, control and shift set give GDK_CONTROL_MASK | GDK_SHIFT_MASK.
    return std::pair{key, static_cast<GdkModifierType>(mods)};
}

void fill_gtk_menu(GtkMenuShell* shell, const std::vector<MenuEntry>& items,
                   const std::shared_ptr<GtkMenuActions>& actions, GtkAccelGroup* group, AcceleratorUse use) {
    for (const auto& entry : items) {
        if (std::holds_alternative<MenuSeparator>(entry.value)) {
            gtk_menu_shell_append(shell, gtk_separator_menu_item_new());
        } else if (const auto* item = std::get_if<MenuItem>(&entry.value)) {
            add_identified(shell, *item, actions, group, use);
        } else if (const auto* predefined = std::get_if<PredefinedMenuItem>(&entry.value)) {
            add_predefined(shell, *predefined, actions);
        } else if (const auto* submenu = std::get_if<Submenu>(&entry.value)) {
            GtkWidget* head = gtk_menu_item_new_with_label(submenu->text.c_str());
            gtk_widget_set_sensitive(head, submenu->enabled);
            GtkWidget* menu = gtk_menu_new();
            // The nested menu shares the group, so accelerators registered deeper still fire from
            // the window.
            if (group) gtk_menu_set_accel_group(GTK_MENU(menu), group);
            fill_gtk_menu(GTK_MENU_SHELL(menu), submenu->items, actions, group, use);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(head), menu);
            gtk_menu_shell_append(shell, head);
        }
    }
    // Runs at every level of the recursion, so items appended to submenus become visible as well.
    gtk_widget_show_all(GTK_WIDGET(shell));
}

}  // namespace orvane::gtk
