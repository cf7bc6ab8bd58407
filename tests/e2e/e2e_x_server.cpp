/*
 * Lets an end-to-end test find, inspect and drive top-level windows on the X server named by the
 * DISPLAY environment variable. One connection, opened at construction, is shared by every method.
 * open() reports whether it succeeded, and the other methods use the display without checking it,
 * so callers check open() first. Windows are matched by their _NET_WM_NAME among the root's direct
 * children, and largest_viewable combines titled, geometry and viewable. Calls that change server
 * state end with XSync, so the server has handled them before the method returns.
 */
#include "e2e_x_server.hpp"

#include <X11/Xlib.h>

namespace orvane::e2e {

struct XServer::Connection {
    Display* display = XOpenDisplay(nullptr);
    ~Connection() {
        if (display) XCloseDisplay(display);
    }
    Window root() const { return DefaultRootWindow(display); }
    Atom atom(const char* name) const { return XInternAtom(display, name, False); }
};

// The client's windows come and go while the test reads them: a request on a
// window that has just gone fails that request only (Xlib's default handler
// would end the test's process).
static int ignore_x_error(Display*, XErrorEvent*) { return 0; }

XServer::XServer() : connection_(std::make_unique<Connection>()) { XSetErrorHandler(ignore_x_error); }
XServer::~XServer() = default;
bool XServer::open() const { return connection_->display != nullptr; }

namespace {

// Returns the property's bytes as UTF8_STRING, or an empty string if the read fails or returns no
// data. The length of 1024 is in 32-bit units, so at most 4096 bytes are read, and longer titles
// are cut and cannot match in titled.
std::string utf8_name(Display* display, Window window, Atom name, Atom utf8) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &items, &after, &data) ==
            Success &&
        data) {
        out.assign(reinterpret_cast<char*>(data), items);
        XFree(data);
    }
    return out;
}

}  // namespace

std::vector<XWindow> XServer::titled(const std::string& title) {
    std::vector<XWindow> out;
    Display* d = connection_->display;
    Window root_return = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    // Only direct children of the root are examined, not deeper descendants.
    if (!XQueryTree(d, connection_->root(), &root_return, &parent, &children, &count)) return out;
    const Atom name = connection_->atom("_NET_WM_NAME"), utf8 = connection_->atom("UTF8_STRING");
    for (unsigned i = 0; i < count; ++i) {
        if (utf8_name(d, children[i], name, utf8) == title) out.push_back(children[i]);
    }
    if (children) XFree(children);
    return out;
}

std::optional<XWindow> XServer::largest_viewable(const std::string& title) {
    std::optional<XWindow> best;
    long best_area = 0;
    for (XWindow w : titled(title)) {
        auto g = geometry(w);
        // long keeps the product from overflowing int; e.g. 800 x 600 gives 480000. A window whose
        // geometry fails counts as area 0, so it never wins.
        const long area = g ? long(g->width) * g->height : 0;
        // Ties keep the first window found; if no viewable window has a positive area, the result
        // is empty.
        if (viewable(w) && area > best_area) {
            best = w;
            best_area = area;
        }
    }
    return best;
}

bool XServer::viewable(XWindow window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(connection_->display, window, &attributes) && attributes.map_state == IsViewable;
}

std::optional<Geometry> XServer::geometry(XWindow window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(connection_->display, window, &attributes)) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    // The attributes' own x and y are relative to the parent, so the origin is translated to root
    // coordinates to get the absolute position.
    if (!XTranslateCoordinates(connection_->display, window, connection_->root(), 0, 0, &x, &y, &child)) {
        return std::nullopt;
    }
    return Geometry{x, y, attributes.width, attributes.height};
}

void XServer::move(XWindow window, int x, int y) {
    XMoveWindow(connection_->display, window, x, y);
    XSync(connection_->display, False);
}

void XServer::focus(XWindow window) {
    XSetInputFocus(connection_->display, window, RevertToParent, CurrentTime);
    XSync(connection_->display, False);
}

XWindow XServer::focused() {
    Window window = 0;
    int revert = 0;
    XGetInputFocus(connection_->display, &window, &revert);
    return window;
}

// Sends the WM_DELETE_WINDOW protocol message, asking the client to close the window as if the
// user had closed it.
void XServer::send_delete_window(XWindow window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = connection_->atom("WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(connection_->atom("WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask, the event goes to the client that created the window.
    XSendEvent(connection_->display, window, False, NoEventMask, &event);
    XSync(connection_->display, False);
}

XWindow XServer::other_window() {
    Display* d = connection_->display;
    // A plain 200x120 white window at the origin, mapped so the test has another window to move
    // focus to.
    Window w = XCreateSimpleWindow(d, connection_->root(), 0, 0, 200, 120, 0, 0, 0xffffff);
    XStoreName(d, w, "autre programme");
    XMapWindow(d, w);
    XSync(d, False);
    return w;
}

}  // namespace orvane::e2e
