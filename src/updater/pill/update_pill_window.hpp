#pragma once

// The update pill: the small window beside the main window that offers the
// pending update. Every operation finds the windows by label when it needs
// them; nothing here keeps a window handle.

#include <functional>
#include <string>
#include <string_view>

#include "platform/shell_window.hpp"

namespace orvane {

class AppHandle;

inline constexpr double kUpdatePillWidth = 520;
inline constexpr double kUpdatePillHeight = 66;
inline constexpr double kUpdatePillMargin = 16;
inline constexpr std::string_view kUpdatePillTitle = "Mise à jour Orvane";

// Offers the pending update in the pill when `main` is visible and not
// minimised; `force` clears a dismissal first. Event-loop thread only.
void show_update_pill(const AppHandle& app, bool force);

// The closure a finished check hands to the event loop: it owns `app` and
// runs `show_update_pill(app, force)` there.
std::function<void()> show_update_pill_on_main_thread(AppHandle app, bool force);

// "update-pill.html?version=…[&notes=…]", form-encoded; the notes pair only
// when the notes are not empty.
std::string update_pill_query_url(std::string_view version, std::string_view notes);

// The pill window as it is built on `page` ("update-pill.html?…"): hidden,
// without frame, shadow or task-bar entry, transparent, above other windows,
// 520 by 66 and not resizable, not taking the focus.
ShellWindowSpec update_pill_description(std::string page);

// Where the pill goes for a main window at `position` with `size` (physical
// pixels) and `scale`: its lower-right corner, 16 logical units in, never left
// of or above the main window's own corner. Logical units, unrounded.
LogicalPosition update_pill_position(PhysicalPosition position, PhysicalSize size, double scale);

// Moves the pill to `main`'s lower-right corner; does nothing when either
// window is missing or a query of `main` fails.
void position_update_pill(const AppHandle& app);

// Hides the pill, keeping its window and page. From any thread.
void hide_update_pill(const AppHandle& app);

}  // namespace orvane
