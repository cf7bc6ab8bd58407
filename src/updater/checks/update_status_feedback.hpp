#pragma once

// What a check tells the user: the tray item's text, the reset of that text
// 4 s after a manual check that found nothing or failed, and the offer of the
// pill when an update is ready.

#include "platform/app_shell.hpp"
#include "updater/checks/update_check_outcome.hpp"
#include "updater/pending/pending_update_state.hpp"

namespace orvane {

// Right after a check took `checking`: the searching text, for a manual check only.
void update_check_started(const AppHandle& app, PendingUpdateState& state, bool user_initiated) noexcept;

// After `checking` was cleared: the outcome's text, then the reset task or
// the offer of the pill. The failure's message goes no further.
void update_check_finished(const AppHandle& app, UpdateCheckOutcome outcome, bool user_initiated) noexcept;

// Spawns a detached reset_update_menu_text_task with a clone of `app`.
void start_update_menu_reset_task(const AppHandle& app);

// Sleeps 4 s, then puts back the idle text unless an update is pending.
Task<void> reset_update_menu_text_task(AppHandle app);

// The running version as the up-to-date text shows it.
std::string running_version_text(const AppHandle& app);

}  // namespace orvane
