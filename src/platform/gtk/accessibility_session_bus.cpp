#include "platform/gtk/accessibility_session_bus.hpp"

#include <cstdlib>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dbus/dbus.h>
#include <glib.h>
// After glib.h and dbus.h, which it uses without including them.
#include <atspi/atspi-gmain.h>

namespace orvane::gtk {

// The bridge finds the address in the environment, then on the X root window,
// and only then asks the session bus.
bool accessibility_bridge_asks_session_bus() {
    const char* disabled = g_getenv("NO_AT_BRIDGE");
    if (disabled && std::atoi(disabled) == 1) return false;
    const char* address = g_getenv("AT_SPI_BUS_ADDRESS");
    if (address && *address) return false;
    Display* x = XOpenDisplay(nullptr);
    if (!x) return true;
    bool on_root = false;
    if (Atom name = XInternAtom(x, "AT_SPI_BUS", True); name != None) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long left = 0;
        unsigned char* data = nullptr;
        on_root = XGetWindowProperty(x, DefaultRootWindow(x), name, 0, 1, False, XA_STRING, &type, &format, &items,
                                     &left, &data) == Success &&
                  data != nullptr;
        if (data) XFree(data);
    }
    XCloseDisplay(x);
    return !on_root;
}

void dispatch_accessibility_session_bus() {
    // The shared connection the bridge used (libdbus keeps it open).
    DBusConnection* bus = dbus_bus_get(DBUS_BUS_SESSION, nullptr);
    if (!bus) return;
    // Once read, a shared connection that loses its bus would end the process.
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    atspi_dbus_connection_setup_with_g_main(bus, nullptr);
    dbus_connection_unref(bus);
}

}  // namespace orvane::gtk
