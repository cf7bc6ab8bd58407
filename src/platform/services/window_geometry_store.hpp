/*
 * A service that remembers window geometry between runs, with one bit per property.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/app_shell.hpp"

namespace orvane {

// Remembers window geometry between runs.
class WindowGeometryStore : public Service {
public:
    enum StateFlags : std::uint32_t {
        kSize = 1u << 0,
        kPosition = 1u << 1,
        kMaximized = 1u << 2,
        kVisible = 1u << 3,
        kDecorations = 1u << 4,
        kFullscreen = 1u << 5,
        // kAll sets all six bits, 0 to 5.
        kAll = 0x3f,
    };
};

}  // namespace orvane
