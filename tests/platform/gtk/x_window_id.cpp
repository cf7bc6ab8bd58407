// Xlib's macros clash with the tests' headers: its one use stays here.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace orvane::desktop_test {

// The X window behind a realised GTK window; 0 when it has none yet.
unsigned long x_window_id(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return 0;
    gdk_display_flush(gdk_window_get_display(gdk));
    return gdk_x11_window_get_xid(gdk);
}

}  // namespace orvane::desktop_test
