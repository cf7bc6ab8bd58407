#pragma once

// The web view's own signals, judged for its window: the top-level
// navigation and response policy, requests for credentials, the windows its
// pages ask for, and the end of its web process.

#include <webkit2/webkit2.h>

namespace orvane::gtk {

class GtkWindowImpl;

// Connected with `window` as their data: the window disconnects them when it goes.
void connect_web_view_handlers(WebKitWebView* view, GtkWindowImpl& window);

}  // namespace orvane::gtk
