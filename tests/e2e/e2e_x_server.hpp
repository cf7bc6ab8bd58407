#pragma once

// The test's own connection to the X server: it reads the client's windows as
// a window manager would, and plays the part of one where a test needs it
// (there is none under Xvfb). Xlib stays in e2e_x_server.cpp: its macros
// clash with other headers.

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace orvane::e2e {

using XWindow = unsigned long;

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Geometry&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Geometry& g) {
    return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

class XServer {
public:
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    bool open() const;

    // Top-level windows titled exactly `title` (_NET_WM_NAME, UTF-8).
    std::vector<XWindow> titled(const std::string& title);
    // Among the windows titled `title`, the largest one shown.
    std::optional<XWindow> largest_viewable(const std::string& title);
    bool viewable(XWindow window);
    // Position on the screen and size.
    std::optional<Geometry> geometry(XWindow window);
    void move(XWindow window, int x, int y);
    void focus(XWindow window);
    XWindow focused();
    // What a window manager sends when the user clicks a window's close button.
    void send_delete_window(XWindow window);
    // A plain shown window of another program.
    XWindow other_window();

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace orvane::e2e
