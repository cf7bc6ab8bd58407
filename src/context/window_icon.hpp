#pragma once

namespace orvane {

// The size at which the default window icon is loaded: the system's standard
// icon size, or 32 when the system reports 0 or less.
int default_window_icon_size(int system_icon_size) noexcept;

}  // namespace orvane
