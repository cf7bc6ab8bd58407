#include "platform/gtk/top_level_authentication.hpp"

#include <optional>
#include <string>

#include "platform/gtk/gtk_window.hpp"

namespace orvane::gtk {
namespace {

// The engine says nothing of the frame a request for credentials comes from.
// The top-level document's own request can only be challenged while its load
// is provisional: between the load's start (or a redirect of it) and its
// commit, when the view's address is the one being loaded. So a request may
// ask only then, and only from that address's origin: a challenge after the
// commit comes from a frame or a sub-resource of the shown document, and one
// from another origin from a frame of the page being left. What this cannot
// tell apart is a frame of the page being left whose origin is the loading
// document's own; its text is then that site's, which the window keeps.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
    auto& in_flight = static_cast<GtkWindowImpl*>(window)->top_level_load_in_flight;
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) {
        const char* uri = webkit_web_view_get_uri(view);
        in_flight = uri ? uri : "";
    } else {
        in_flight.clear();
    }
}

bool same_origin(const Url& url, WebKitAuthenticationRequest* request) {
    WebKitSecurityOrigin* origin = webkit_authentication_request_get_security_origin(request);
    if (!origin) return false;
    gchar* text = webkit_security_origin_to_string(origin);
    const bool same = text && url.origin() == text;
    g_free(text);
    webkit_security_origin_unref(origin);
    return same;
}

// Whether `request` may be the top-level document's own: the load is under
// way and the challenge comes from its origin, or from the user's proxy.
bool is_top_level_document(GtkWindowImpl& window, WebKitAuthenticationRequest* request,
                           std::optional<Url>& url) {
    if (window.top_level_load_in_flight.empty()) return false;
    url = Url::parse(window.top_level_load_in_flight);
    if (!url) return false;
    return webkit_authentication_request_is_for_proxy(request) || same_origin(*url, request);
}

gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
    auto& window = *static_cast<GtkWindowImpl*>(data);
    std::optional<Url> url;
    if (is_top_level_document(window, request, url)) {
        if ((url->scheme() == "http" || url->scheme() == "https") && window.allows_top_level_authentication(*url)) {
            return FALSE;  // the engine asks the user
        }
        webkit_authentication_request_cancel(request);
    } else if (webkit_authentication_request_is_for_proxy(request)) {
        webkit_authentication_request_cancel(request);
    } else {
        // A frame's or a sub-resource's: it gets the server's own answer (a
        // 401), as a user who declines the dialog would, not a network error.
        webkit_authentication_request_authenticate(request, nullptr);
    }
    return TRUE;
}

}  // namespace

void judge_authentication_requests(WebKitWebView* view, GtkWindowImpl& window) {
    g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), &window);
    g_signal_connect(view, "authenticate", G_CALLBACK(&on_authenticate), &window);
}

}  // namespace orvane::gtk
