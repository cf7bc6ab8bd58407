#pragma once

#include <optional>
#include <vector>

#include "platform/shell_window.hpp"

namespace orvane {

// Where a window whose outer rectangle starts at `position` with `size` (all
// physical pixels) should go so that it can be seen and dragged: `position`
// itself when its title strip lies on a monitor, else the position moved onto
// the monitor it overlaps most (or the nearest one). Nullopt without monitors.
std::optional<PhysicalPosition> keep_on_monitor(PhysicalPosition position, PhysicalSize size,
                                                const std::vector<MonitorInfo>& monitors);

// `size` made no larger than the work area of the monitor that a window at
// `position` overlaps most (or the nearest one). Nullopt without monitors.
std::optional<PhysicalSize> fit_on_monitor(PhysicalPosition position, PhysicalSize size,
                                           const std::vector<MonitorInfo>& monitors);

}  // namespace orvane
