/*
 * The setup hook. It manages the login hand-off and pending-update states, routes deep-link events
 * to the auth handler, and builds the main window with its event handler. It then builds the app
 * menu, tray and global shortcut, and starts the periodic update task. The states come first
 * because the tray reads the pending-update state. The first failing step returns its error and
 * skips all later steps.
 */
#include "shell/setup_app.hpp"

#include <memory>

#include "shell/app_menu.hpp"
#include "shell/configure_app_webview.hpp"
#include "shell/login_handoff.hpp"
#include "shell/main_window_label.hpp"
#include "shell/on_main_window_event.hpp"
#include "shell/tray.hpp"
#include "shell/web_process_ended.hpp"
#include "platform/services/deep_link_router.hpp"
#include "platform/services/hotkey_registry.hpp"
#include "updater/pending/pending_update_state.hpp"
#include "updater/checks/update_check_tasks.hpp"

namespace orvane {

Status setup_app(AppHandle& handle) {
    // The lambdas below capture this local copy of the handle rather than the reference passed in.
    AppHandle app = handle;
    app.manage(std::make_shared<LoginHandoffState>());
    app.manage(std::make_shared<PendingUpdateState>());
    app.events().listen(DeepLinkRouter::kEvent, [app](const nlohmann::json& payload) { handle_auth_deep_link(app, payload); });

    ShellWindowSpec description(std::string(kMainWindowLabel), PageAddress::app(std::string(kStartPage)));
    description.title = "Orvane";
    description.inner_size = LogicalSize{1360, 880};
    description.min_inner_size = LogicalSize{960, 640};
    description.center = true;
    description.app_menu = true;
    auto main_window = app.build_window(configure_app_webview(std::move(description), app));
    if (!main_window) return std::unexpected(main_window.error());
    // The handler gets a copy of the built window, so each event can hide it or pass it on.
    main_window->on_window_event([app, main = *main_window](const ShellWindowEvent& event) {
        on_main_window_event(app, main, event);
    });

    if (auto st = build_app_menu(app); !st) return st;
    if (auto st = build_tray(app); !st) return st;

    // Another program may hold the combination: the program runs on without it.
    if (auto hotkeys = app.service<HotkeyRegistry>()) (void)hotkeys->register_shortcut("Control+Shift+Space");

    // Reached only when every earlier step succeeded, so update checks start with the tray item
    // already stored.
    start_periodic_update_task(app);
    return {};
}

}  // namespace orvane
