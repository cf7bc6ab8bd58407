#include "updater/pending/pending_update_state.hpp"

#include "platform/app_shell.hpp"

namespace orvane {

void store_update_menu_item(PendingUpdateState& state, UpdateMenuItem item) {
    // The old handle is released after the lock, with `previous`.
    std::optional<UpdateMenuItem> previous;
    {
        std::lock_guard lock(state.menu_item_mutex);
        previous = std::exchange(state.menu_item, std::move(item));
    }
}

void set_update_menu_text(PendingUpdateState& state, std::string_view text) {
    std::lock_guard lock(state.menu_item_mutex);
    if (!state.menu_item) return;
    // The item keeps its text when the loop does not take the change.
    (void)state.menu_item->set_text(std::string(text));
}

std::optional<PendingUpdateSnapshot> snapshot_pending_update(const AppHandle& app) {
    auto state = app.state<PendingUpdateState>();
    if (!state) return std::nullopt;
    std::lock_guard lock(state->pending_mutex);
    if (!state->pending) return std::nullopt;
    return PendingUpdateSnapshot{state->pending->version, state->pending->notes, state->pending->dismissed};
}

Status require_update_pill_caller(const ShellWindow& window) {
    if (window.label() != kUpdatePillLabel) return fail(std::string(kUpdatePillCallerError));
    return ok();
}

}  // namespace orvane
