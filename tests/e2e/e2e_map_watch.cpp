#include "e2e_map_watch.hpp"

#include <X11/Xlib.h>

namespace orvane::e2e {

struct MapWatch::Connection {
    Display* display = XOpenDisplay(nullptr);
    ~Connection() {
        if (display) XCloseDisplay(display);
    }
};

MapWatch::MapWatch() : connection_(std::make_unique<Connection>()) {
    if (!connection_->display) return;
    // A top-level window's map is told to whoever watches the root's children.
    XSelectInput(connection_->display, DefaultRootWindow(connection_->display), SubstructureNotifyMask);
    XSync(connection_->display, False);
}

MapWatch::~MapWatch() = default;

bool MapWatch::open() const { return connection_->display != nullptr; }

std::size_t MapWatch::maps() {
    Display* display = connection_->display;
    if (!display) return 0;
    // Everything the server did before this round trip has reached the queue.
    XSync(display, False);
    std::size_t n = 0;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && !event.xmap.override_redirect) ++n;
    }
    return n;
}

}  // namespace orvane::e2e
