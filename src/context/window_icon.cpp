/*
 * Picks the default window icon size, falling back to 32 for non-positive system sizes.
 */
#include "context/window_icon.hpp"

namespace orvane {

int default_window_icon_size(int system_icon_size) noexcept {
    return system_icon_size <= 0 ? 32 : system_icon_size;
}

}  // namespace orvane
