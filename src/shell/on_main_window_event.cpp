/*
 * Dispatches each variant of a main-window event at compile time. Moves and resizes reposition the
 * update pill. A close request hides the pill and the window instead of closing. Destruction hides
 * the pill. Losing focus starts the pill's focus watch, and gaining it shows the pill again when
 * an update is pending and not dismissed. A web process end is passed on, and any other variant
 * does nothing.
 */
#include "shell/on_main_window_event.hpp"

#include "updater/pending/pending_update_state.hpp"
#include "updater/pill/update_pill_focus_watch.hpp"
#include "updater/pill/update_pill_window.hpp"
#include "shell/web_process_ended.hpp"

namespace orvane {

void on_main_window_event(const AppHandle& app, const ShellWindow& main, const ShellWindowEvent& event) {
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, WindowResized> || std::is_same_v<E, WindowMoved>) {
                position_update_pill(app);
            } else if constexpr (std::is_same_v<E, WindowCloseRequested>) {
                hide_update_pill(app);
                // The close is prevented before hiding, so the window survives and can be shown
                // again from the tray or by a second launch.
                e.prevent_close();
                (void)main.hide();
            } else if constexpr (std::is_same_v<E, WindowDestroyed>) {
                hide_update_pill(app);
            } else if constexpr (std::is_same_v<E, WindowFocused>) {
                if (!e.focused) {
                    start_update_pill_focus_watch(app);
                } else if (auto snapshot = snapshot_pending_update(app); snapshot && !snapshot->dismissed) {
                    show_update_pill(app, false);
                }
            } else if constexpr (std::is_same_v<E, WebProcessEnded>) {
                on_main_web_process_ended(app, main, e);
            }
        },
        event);
}

}  // namespace orvane
