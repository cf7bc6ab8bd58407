#pragma once

// Counts the top-level windows that any program maps on the display from the
// watch's start: what no later listing can show, a window that was mapped
// and gone again before anyone looked. Xlib stays in e2e_map_watch.cpp.

#include <cstddef>
#include <memory>

namespace orvane::e2e {

class MapWatch {
public:
    MapWatch();
    ~MapWatch();
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;
    bool open() const;
    // The top-level windows mapped since the watch started (or the last call).
    std::size_t maps();

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace orvane::e2e
