#pragma once

// The pill hides itself once neither it nor the main window has the focus,
// shortly after one of them lost it.

#include <chrono>

#include "platform/shell_window.hpp"
#include "platform/task_runtime.hpp"

namespace orvane {

class AppHandle;

inline constexpr std::chrono::milliseconds kUpdatePillFocusDelay{140};

// Starts one watch: 140 ms later, on the event loop, it asks `main`, then the
// pill, whether it has the focus, and hides the pill when neither has. Every
// call starts its own watch; nothing waits for it or cancels it.
void start_update_pill_focus_watch(const AppHandle& app);

// The watch itself: owns its handle until it ends.
Task<void> watch_update_pill_focus(AppHandle app);

// The pill window's event handler: a focus loss starts a watch; nothing else
// is acted on, so a close of the pill always goes ahead.
void on_update_pill_event(const AppHandle& app, const ShellWindowEvent& event);

}  // namespace orvane
