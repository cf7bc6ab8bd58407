/*
 * Builds a window's menu bar from a platform-neutral menu. fill_gtk_menu turns the items into GTK
 * widgets, using a GtkMenuActions object that carries the caller's activation callback and a
 * closure for predefined actions on this window. The window then takes the bar together with its
 * accelerator group. Predefined edit actions reach the web view as WebKit editing commands, and
 * window actions go through the window's own setters.
 */
#include "platform/gtk/gtk_app_menu.hpp"

#include "platform/gtk/gtk_menu.hpp"
#include "platform/gtk/gtk_window.hpp"

namespace orvane::gtk {
namespace {

// Each case acts on this window or its view; the Status results of the window setters are dropped,
// so a failed toggle is silent.
void run_predefined(GtkWindowImpl& window, PredefinedAction action) {
    WebKitWebView* view = window.web_view();
    switch (action) {
        case PredefinedAction::undo: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_UNDO); break;
        case PredefinedAction::redo: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_REDO); break;
        case PredefinedAction::cut: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_CUT); break;
        case PredefinedAction::copy: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY); break;
        case PredefinedAction::paste: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE); break;
        case PredefinedAction::select_all:
            webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
            break;
        case PredefinedAction::fullscreen: {
            // A failed query counts as not fullscreen, so the toggle then asks for fullscreen;
            // only a confirmed true turns it off.
            auto on = window.is_fullscreen();
            (void)window.set_fullscreen(!(on && *on));
            break;
        }
        case PredefinedAction::minimize: gtk_window_iconify(window.gtk_window()); break;
        case PredefinedAction::maximize: {
            // Same rule as fullscreen: an error from is_maximized reads as not maximized, so the
            // window gets maximized.
            auto on = window.is_maximized();
            (void)window.set_maximized(!(on && *on));
            break;
        }
        // As the window's own close button: the close request may keep it.
        case PredefinedAction::close_window: (void)window.close(); break;
    }
}

}  // namespace

void install_app_menu(GtkWindowImpl& window, const Menu& menu, std::function<void(const MenuActivation&)> activate) {
    auto actions = std::make_shared<GtkMenuActions>();
    actions->activate = std::move(activate);
    // The bar lives inside the window, so the window outlives every activation.
    GtkWindowImpl* target = &window;
    // The closure stores a raw pointer, so it stays valid only while the window object lives.
    actions->predefined = [target](PredefinedAction action) { run_predefined(*target, action); };
    GtkAccelGroup* group = gtk_accel_group_new();
    GtkWidget* bar = gtk_menu_bar_new();
    fill_gtk_menu(GTK_MENU_SHELL(bar), menu.items, actions, group, AcceleratorUse::active);
    window.set_menu_bar(bar, group);
    // Drops the reference gtk_accel_group_new returned; the group outlives this call only through
    // the reference set_menu_bar takes.
    g_object_unref(group);
}

}  // namespace orvane::gtk
