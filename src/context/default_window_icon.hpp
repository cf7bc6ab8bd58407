#pragma once

#include <cstdint>
#include <span>

namespace orvane {

// The default window icon as PNG bytes (icons/32x32.png, embedded). The
// desktop backend decodes it; program code never decodes images itself.
std::span<const std::uint8_t> default_window_icon_png() noexcept;

}  // namespace orvane
