#pragma once

// When checks run: 6 s after start and then 1800 s after the end of each
// check, for the life of the process; and once on each request from the tray.

#include <chrono>

#include "platform/app_shell.hpp"

namespace orvane {

inline constexpr std::chrono::seconds kFirstUpdateCheckDelay{6};
inline constexpr std::chrono::seconds kUpdateCheckPeriod{1800};

// Never completes.
Task<void> periodic_update_task(AppHandle app);
Task<void> manual_update_task(AppHandle app, bool user_initiated);

// Spawn the task detached with a clone of `app` and return at once.
void start_periodic_update_task(const AppHandle& app);
void start_manual_update_task(const AppHandle& app);

}  // namespace orvane
