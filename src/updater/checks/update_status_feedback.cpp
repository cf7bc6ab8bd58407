#include "updater/checks/update_status_feedback.hpp"

#include <chrono>
#include <functional>
#include <string>

#include "platform/semver/semver.hpp"
#include "updater/checks/update_menu_texts.hpp"
#include "updater/pill/update_pill_window.hpp"

namespace orvane {
namespace {

constexpr std::chrono::seconds kUpdateMenuResetDelay{4};

void set_text(const AppHandle& app, std::string_view text) {
    if (auto state = app.state<PendingUpdateState>()) set_update_menu_text(*state, text);
}

// The event loop may be gone (the application is ending): the offer is then
// dropped with its handle, and nothing is shown.
void offer_update_pill(const AppHandle& app, bool force) {
    (void)app.run_on_main_thread(show_update_pill_on_main_thread(app, force));
}

}  // namespace

std::string running_version_text(const AppHandle& app) {
    return app.context().package_info.version.to_string();
}

void update_check_started(const AppHandle&, PendingUpdateState& state, bool user_initiated) noexcept {
    if (!user_initiated) return;
    try {
        set_update_menu_text(state, kUpdateMenuSearchingText);
    } catch (...) {
        // A text that cannot be set is dropped; the check goes on.
    }
}

void update_check_finished(const AppHandle& app, UpdateCheckOutcome outcome, bool user_initiated) noexcept {
    try {
        if (std::holds_alternative<UpdateCheckFailed>(outcome)) {
            // The message ends here: the user sees only the fixed text.
            if (!user_initiated) return;
            set_text(app, kUpdateMenuFailedText);
            start_update_menu_reset_task(app);
        } else if (std::holds_alternative<UpdateUpToDate>(outcome)) {
            if (!user_initiated) return;
            set_text(app, update_menu_up_to_date_text(running_version_text(app)));
            start_update_menu_reset_task(app);
        } else {
            set_text(app, update_menu_ready_text(std::get<UpdateReady>(outcome).version));
            offer_update_pill(app, user_initiated);
        }
    } catch (...) {
        // Feedback never stops the checks that follow.
    }
}

void start_update_menu_reset_task(const AppHandle& app) {
    app.tasks().spawn(reset_update_menu_text_task(app), "reset_update_menu_text_task");
}

Task<void> reset_update_menu_text_task(AppHandle app) {
    auto delay = app.tasks().sleep(kUpdateMenuResetDelay);  // named: see run_update_check.cpp
    co_await std::move(delay);
    if (snapshot_pending_update(app)) co_return;
    set_text(app, kUpdateMenuIdleText);
}

}  // namespace orvane
