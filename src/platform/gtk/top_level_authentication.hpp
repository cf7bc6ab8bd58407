#pragma once

// Requests for credentials (HTTP authentication): the engine's own dialog
// would open over the window for any frame of any origin, with that site's
// text. Only the window's top-level document, at an address its handler
// keeps, may ask the user; the top-level document's other requests and a
// proxy's are cancelled, and a frame or a sub-resource gets the server's 401.

#include <webkit2/webkit2.h>

namespace orvane::gtk {

class GtkWindowImpl;

// Connected with `window` as its data: the window disconnects it when it goes.
void judge_authentication_requests(WebKitWebView* view, GtkWindowImpl& window);

}  // namespace orvane::gtk
