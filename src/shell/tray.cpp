/*
 * Builds the tray icon and its menu, and handles menu activations and icon clicks. The menu holds
 * five route items, a separator, the update-check item, a separator and a quit item.
 * `on_tray_menu_event` switches on the same id strings that `build_tray` creates, so the two must
 * stay in step. The update-check item is stored in the pending-update state so update checks can
 * change its text.
 */
#include "shell/tray.hpp"

#include <string>
#include <string_view>

#include "shell/route_url.hpp"
#include "shell/show_main_window.hpp"
#include "updater/pill/update_pill_window.hpp"
#include "updater/pending/pending_update_state.hpp"
#include "updater/checks/update_check_tasks.hpp"

namespace orvane {
namespace {

// Creates an enabled item and appends it; on failure nothing is appended and the error is
// returned.
Status add_item(std::vector<MenuEntry>& items, const AppHandle& app, std::string id, std::string text,
                std::optional<std::string> accelerator = std::nullopt) {
    auto made = MenuItem::create(app, std::move(id), std::move(text), true, std::move(accelerator));
    if (!made) return std::unexpected(made.error());
    items.emplace_back(*std::move(made));
    return ok();
}

}  // namespace

Status build_tray(AppHandle& app) {
    std::vector<MenuEntry> items;
    for (auto [id, text] : {std::pair{"open", "Ouvrir Orvane"}, {"flow", "Le fil du cabinet"}, {"calls", "Appels"},
                            {"mails", "Mails"}, {"tasks", "Tâches"}}) {
        // The same keys as the global shortcut, which opens the same route.
        std::optional<std::string> accelerator;
        // Only the "flow" item gets an accelerator.
        if (std::string_view(id) == "flow") accelerator = "CmdOrCtrl+Shift+Space";
        // The first item that fails to build aborts the whole tray.
        if (auto st = add_item(items, app, id, text, accelerator); !st) return st;
    }
    items.emplace_back(MenuSeparator{});

    auto check = MenuItem::create(app, "check-update", "Vérifier les mises à jour", true);
    if (!check) return std::unexpected(check.error());
    // Stored before the rest of the tray exists, so no check can set a text
    // before the update service holds the item.
    if (auto state = app.state<PendingUpdateState>()) store_update_menu_item(*state, *check);
    items.emplace_back(*std::move(check));
    items.emplace_back(MenuSeparator{});
    if (auto st = add_item(items, app, "quit", "Quitter Orvane"); !st) return st;

    auto menu = Menu::create(app, std::move(items));
    if (!menu) return std::unexpected(menu.error());

    NotifyIconSpec description{std::string(kTrayIconId)};
    description.menu = *std::move(menu);
    description.tooltip = "Orvane";
    // A left click shows the main window through `on_tray_icon_event` instead of opening the menu.
    description.menu_on_left_click = false;
    description.on_menu_event = &on_tray_menu_event;
    description.on_pointer_event = &on_tray_icon_event;
    // The context's default window icon, as pixels or as PNG bytes.
    if (const auto& icon = app.default_window_icon()) description.image = *icon;
    description.image_png = app.default_window_icon_png();
    // The shell keeps the icon; the handle is not needed.
    auto icon = app.build_tray_icon(std::move(description));
    if (!icon) return std::unexpected(icon.error());
    return ok();
}

void on_tray_menu_event(AppHandle& app, const MenuActivation& activation) {
    const std::string_view id = activation.id;
    if (id == "open") {
        show_main_window(app);
    } else if (id == "flow") {
        show_main_window(app, kDefaultRoute);
    } else if (id == "calls") {
        show_main_window(app, "/calls");
    } else if (id == "mails") {
        show_main_window(app, "/mails");
    } else if (id == "tasks") {
        show_main_window(app, "/tasks");
    } else if (id == "check-update") {
        // When an update is already pending, its pill is shown over the main window instead of
        // starting another check.
        if (snapshot_pending_update(app)) {
            show_main_window(app);
            show_update_pill(app, true);
        } else {
            start_manual_update_task(app);
        }
    } else if (id == "quit") {
        app.exit(0);
    }
}

void on_tray_icon_event(AppHandle& app, const NotifyIconPointer& pointer) {
    // Only the release of a left-button click brings the window back; every other pointer event is
    // ignored.
    if (pointer.kind != NotifyIconPointer::Kind::click) return;
    if (pointer.button != PointerButton::left || pointer.state != PointerButtonState::released) return;
    show_main_window(app);
}

}  // namespace orvane
