#include "updater/pill/update_pill_focus_watch.hpp"

#include "platform/app_shell.hpp"
#include "shell/main_window_label.hpp"
#include "updater/pending/pending_update_state.hpp"
#include "updater/pill/update_pill_window.hpp"

namespace orvane {
namespace {

// A window that is missing or whose query fails counts as not focused.
bool has_focus(const AppHandle& app, std::string_view label) {
    auto window = app.get_window(label);
    if (!window) return false;
    auto focused = window->is_focused();
    return focused && *focused;
}

}  // namespace

Task<void> watch_update_pill_focus(AppHandle app) {
    // Named, not a temporary of the co_await expression: GCC 12 destroys such
    // temporaries twice.
    auto delay = app.tasks().sleep(kUpdatePillFocusDelay);
    co_await std::move(delay);
    // The decision is made on the event loop, where both questions are
    // answered at once: it never queues behind blocking work (a download, an
    // installer) and holds no worker. Once the loop has ended there is no
    // pill to hide.
    (void)app.run_on_main_thread([app] {
        const bool main_focused = has_focus(app, kMainWindowLabel);
        const bool pill_focused = has_focus(app, kUpdatePillLabel);
        if (!main_focused && !pill_focused) hide_update_pill(app);
    });
}

// A task of the runtime rather than a thread per focus loss: its wait holds
// no thread, and the virtual clock of tests times it exactly.
void start_update_pill_focus_watch(const AppHandle& app) {
    app.tasks().spawn(watch_update_pill_focus(app), "watch_update_pill_focus");
}

void on_update_pill_event(const AppHandle& app, const ShellWindowEvent& event) {
    const auto* focus = std::get_if<WindowFocused>(&event);
    if (focus && !focus->focused) start_update_pill_focus_watch(app);
}

}  // namespace orvane
