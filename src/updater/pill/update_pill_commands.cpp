#include "updater/pill/update_pill_commands.hpp"

#include <mutex>
#include <optional>

#include "platform/app_shell.hpp"
#include "updater/pending/pending_update_reply.hpp"
#include "updater/pending/pending_update_state.hpp"

namespace orvane {

// Arguments: "window", "app".
void get_pending_update(CommandInvocation& inv) {
    auto window = inv.window();
    if (!window) return inv.reject(window.error().message);
    const AppHandle app = inv.app();
    if (auto st = require_update_pill_caller(*window); !st) return inv.reject(st.error().message);
    std::optional<PendingUpdateInfo> info;
    if (auto snapshot = snapshot_pending_update(app)) info = pending_update_info(*snapshot);
    // The text itself: "version" comes before "notes".
    inv.resolve_json_text(pending_update_reply(info));
}

// Arguments: "window", "app".
void dismiss_update_pill(CommandInvocation& inv) {
    auto window = inv.window();
    if (!window) return inv.reject(window.error().message);
    const AppHandle app = inv.app();
    if (auto st = require_update_pill_caller(*window); !st) return inv.reject(st.error().message);
    if (auto state = app.state<PendingUpdateState>()) {
        std::lock_guard lock(state->pending_mutex);
        if (state->pending) state->pending->dismissed = true;
    }
    // Queued to the loop and carried out after this answer; the pill is
    // destroyed, and a later offer builds a new one.
    (void)window->close();
    inv.resolve(nullptr);
}

}  // namespace orvane
