/*
 * Builds the application menu from editing, view and window submenus, and dispatches the custom
 * view items to the main window. build_app_menu fills each submenu through a filler function,
 * wraps the submenus in a Menu, installs it and hooks on_app_menu_event; the first creation error
 * stops the build. Predefined items are left to the platform. Custom items are matched by id in
 * on_app_menu_event, so the ids in view_items and the branches there must stay in step. Zoom is
 * remembered in g_main_zoom_percent, which step_main_zoom clamps and pushes to the web view.
 */
#include "shell/app_menu.hpp"

#include <algorithm>
#include <string_view>

#include "shell/main_window_label.hpp"
#include "shell/route_url.hpp"
#include "shell/show_main_window.hpp"

namespace orvane {
namespace {

// Zoom bounds and step, in percent. Stepping down from 80 gives 70, which is clamped to 75;
// stepping up from 75 then gives 85.
constexpr std::int32_t kZoomMin = 75;
constexpr std::int32_t kZoomMax = 150;
constexpr std::int32_t kZoomDefault = 100;
constexpr std::int32_t kZoomStep = 10;

// Changed only by step_main_zoom, on the loop thread.
std::int32_t g_main_zoom_percent = kZoomDefault;

// Each adds one entry; the first error stops the build.
Status add_predefined(std::vector<MenuEntry>& items, const AppHandle& app, PredefinedAction action, std::string text) {
    // On failure the creation error is passed back unchanged, so the caller can stop the build. On
    // success the item is appended to items.
    auto made = PredefinedMenuItem::create(app, action, std::move(text));
    if (!made) return std::unexpected(made.error());
    items.emplace_back(*std::move(made));
    return ok();
}

Status add_item(std::vector<MenuEntry>& items, const AppHandle& app, std::string id, std::string text,
                std::string accelerator) {
    // Custom items are always created enabled (true) and carry the given accelerator. The id is
    // what on_app_menu_event matches.
    auto made = MenuItem::create(app, std::move(id), std::move(text), true, std::move(accelerator));
    if (!made) return std::unexpected(made.error());
    items.emplace_back(*std::move(made));
    return ok();
}

Status add_submenu(std::vector<MenuEntry>& menu, const AppHandle& app, std::string text,
                   std::vector<MenuEntry> items) {
    // The submenu is created enabled and takes ownership of its items.
    auto made = Submenu::create(app, std::move(text), true, std::move(items));
    if (!made) return std::unexpected(made.error());
    menu.emplace_back(*std::move(made));
    return ok();
}

Status edit_items(std::vector<MenuEntry>& items, const AppHandle& app) {
    using P = PredefinedAction;
    for (auto [action, text] : {std::pair{P::undo, "Annuler"}, {P::redo, "Rétablir"}, {P::cut, "Couper"},
                                {P::copy, "Copier"}, {P::paste, "Coller"}, {P::select_all, "Tout sélectionner"}}) {
        // A separator is inserted just before cut, which sets undo and redo apart from the
        // clipboard group.
        if (action == P::cut) items.emplace_back(MenuSeparator{});
        if (auto st = add_predefined(items, app, action, text); !st) return st;
    }
    return ok();
}

Status view_items(std::vector<MenuEntry>& items, const AppHandle& app) {
    struct Row {
        const char* id;
        const char* text;
        const char* accelerator;
        bool separator_before;
    };
    // Rows with separator_before get a separator ahead of them, giving three groups: reload and
    // home, history, and zoom. These ids are the ones on_app_menu_event dispatches on.
    for (const Row& row : {Row{"view-reload", "Recharger la page", "CmdOrCtrl+R", false},
                           Row{"view-home", "Accueil Orvane", "CmdOrCtrl+Shift+H", false},
                           Row{"view-back", "Précédent", "CmdOrCtrl+[", true},
                           Row{"view-forward", "Suivant", "CmdOrCtrl+]", false},
                           Row{"view-zoom-in", "Zoom avant", "CmdOrCtrl+=", true},
                           Row{"view-zoom-out", "Zoom arrière", "CmdOrCtrl+-", false},
                           Row{"view-zoom-reset", "Taille réelle", "CmdOrCtrl+0", false}}) {
        if (row.separator_before) items.emplace_back(MenuSeparator{});
        if (auto st = add_item(items, app, row.id, row.text, row.accelerator); !st) return st;
    }
    // Fullscreen is a predefined item, set apart by its own separator.
    items.emplace_back(MenuSeparator{});
    return add_predefined(items, app, PredefinedAction::fullscreen, "Plein écran");
}

Status window_items(std::vector<MenuEntry>& items, const AppHandle& app) {
    if (auto st = add_predefined(items, app, PredefinedAction::minimize, "Réduire"); !st) return st;
    if (auto st = add_predefined(items, app, PredefinedAction::maximize, "Agrandir"); !st) return st;
    items.emplace_back(MenuSeparator{});
    return add_predefined(items, app, PredefinedAction::close_window, "Fermer la fenêtre");
}

// Calls a ShellWindow member, such as reload, on the main window if one exists. The returned
// Status is discarded.
void on_main(const AppHandle& app, Status (ShellWindow::*operation)() const) {
    if (auto main = app.get_window(kMainWindowLabel)) (void)((*main).*operation)();
}

// Runs the script in the main window's page. A missing window or a failed eval has no further
// effect.
void eval_on_main(const AppHandle& app, std::string_view script) {
    if (auto main = app.get_window(kMainWindowLabel)) (void)main->eval(std::string(script));
}

}  // namespace

Status build_app_menu(AppHandle& app) {
    // Items are created in the order they appear, each submenu after its items.
    std::vector<MenuEntry> submenus;
    // The fillers are listed in display order. Each one fills a fresh vector, which is then moved
    // into its submenu.
    for (auto [text, fill] : {std::pair{"Édition", &edit_items}, {"Présentation", &view_items},
                              {"Fenêtre", &window_items}}) {
        std::vector<MenuEntry> items;
        if (auto st = fill(items, app); !st) return st;
        if (auto st = add_submenu(submenus, app, text, std::move(items)); !st) return st;
    }
    auto menu = Menu::create(app, std::move(submenus));
    if (!menu) return std::unexpected(menu.error());
    if (auto st = app.set_menu(*std::move(menu)); !st) return st;
    // The handler is installed only after set_menu succeeds, so a failed build leaves no handler
    // behind.
    app.on_menu_event(&on_app_menu_event);
    return ok();
}

// Any id not listed below is ignored.
void on_app_menu_event(AppHandle& app, const MenuActivation& activation) {
    const std::string_view id = activation.id;
    if (id == "view-home") {
        show_main_window(app, kDefaultRoute);
    } else if (id == "view-back") {
        eval_on_main(app, "window.history.back()");
    } else if (id == "view-forward") {
        eval_on_main(app, "window.history.forward()");
    } else if (id == "view-reload") {
        on_main(app, &ShellWindow::reload);
    } else if (id == "view-zoom-in") {
        step_main_zoom(app, ZoomKind::step, kZoomStep);
    } else if (id == "view-zoom-out") {
        step_main_zoom(app, ZoomKind::step, -kZoomStep);
    } else if (id == "view-zoom-reset") {
        step_main_zoom(app, ZoomKind::reset);
    }
}

void step_main_zoom(AppHandle& app, ZoomKind kind, std::int32_t delta) {
    auto main = app.get_window(kMainWindowLabel);
    // Without a main window the remembered percent is left untouched.
    if (!main) return;
    if (kind == ZoomKind::reset) {
        g_main_zoom_percent = kZoomDefault;
    } else {
        // In 64 bits: a delta near the type's limits cannot overflow the sum.
        const std::int64_t sum = std::int64_t{g_main_zoom_percent} + delta;
        // For example, 140 + 10 gives 150, while 150 + 10 gives 160, which is clamped to 150. A
        // reset sets 100 whatever the delta.
        g_main_zoom_percent = static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, kZoomMin, kZoomMax));
    }
    // A failure leaves the new percent in place.
    (void)main->set_zoom(static_cast<double>(g_main_zoom_percent) / 100.0);
}

// Returns the remembered value, not a zoom read from the view.
std::int32_t main_zoom_percent() { return g_main_zoom_percent; }

}  // namespace orvane
