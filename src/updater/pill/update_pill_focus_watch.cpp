#include "updater/pill/update_pill_focus_watch.hpp"

#include <functional>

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
    co_await app.tasks().sleep(kUpdatePillFocusDelay);
    // The two questions wait for the event loop: on the blocking pool, so no
    // worker of the runtime waits with them.
    std::function<void()> decide = [app] {
        const bool main_focused = has_focus(app, kMainWindowLabel);
        const bool pill_focused = has_focus(app, kUpdatePillLabel);
        if (!main_focused && !pill_focused) hide_update_pill(app);
    };
    // Named, not a temporary of the co_await expression: GCC 12 destroys such
    // temporaries twice.
    auto decision = app.tasks().run_blocking<void>(std::move(decide));
    (void)co_await std::move(decision);
}

// A task of the runtime rather than a thread per focus loss: it holds no
// thread while it waits, and one starts for every call all the same.
void start_update_pill_focus_watch(const AppHandle& app) { app.tasks().spawn(watch_update_pill_focus(app)); }

void on_update_pill_event(const AppHandle& app, const ShellWindowEvent& event) {
    const auto* focus = std::get_if<WindowFocused>(&event);
    if (focus && !focus->focused) start_update_pill_focus_watch(app);
}

}  // namespace orvane
