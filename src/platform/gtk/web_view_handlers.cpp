#include "platform/gtk/web_view_handlers.hpp"

#include <memory>

#include "platform/app_core.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/navigation_gate_protocol.hpp"
#include "platform/gtk/top_level_authentication.hpp"
#include "platform/gtk/top_level_response.hpp"

namespace orvane::gtk {

// The engine's "decide-policy" is asked about navigations of sub-frames too
// and, in WebKitGTK 2.50, says nothing of the frame: navigations are not
// judged there. The web process asks, through the navigation gate, about
// top-level document requests only, before they are sent
// (navigation_gate.hpp); the top-level response is asked about again
// (top_level_response.hpp).
bool GtkWindowImpl::allows_top_level_navigation(const char* uri) {
    if (!handlers.on_navigation) return true;
    auto url = Url::parse(uri ? uri : "");
    return url && handlers.on_navigation(*url);
}

bool GtkWindowImpl::allows_top_level_authentication(const Url& url) {
    return !handlers.on_authentication || handlers.on_authentication(url);
}

namespace {

// The view keeps its last picture and nothing runs behind it; the window's
// handlers decide what it shows next (the engine starts a new web process
// with the next load).
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto& window = *static_cast<GtkWindowImpl*>(data);
    window.top_level_load_in_flight.clear();
    WebProcessEnded ended;
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            ended.reason = WebProcessEnded::Reason::crashed;
            break;
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            ended.reason = WebProcessEnded::Reason::memory_limit;
            break;
        default:
            ended.reason = WebProcessEnded::Reason::other;
            break;
    }
    window.sink().event(ended);
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    auto& window = *static_cast<GtkWindowImpl*>(data);
    if (!window.handlers.on_new_window) return nullptr;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // window.open() and window.open('') ask for no address: a blank page.
    auto url = Url::parse(uri && *uri ? uri : "about:blank");
    if (!url) return nullptr;
    NewWindowFeatures features;
    // The new view shares the opener's session; the engine keeps the view alive.
    features.opener = std::shared_ptr<void>(g_object_ref(view), [](void* p) { g_object_unref(p); });
    auto created = window.handlers.on_new_window(*url, features);
    if (!created || !created->record()->impl) return nullptr;
    auto* impl = dynamic_cast<GtkWindowImpl*>(created->record()->impl.get());
    if (!impl) return nullptr;
    return GTK_WIDGET(impl->web_view());
}

// A page-triggered download interrupts the frame's load, and a refused
// navigation fails on purpose: neither is an error to show.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    return g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
           (uri && g_str_equal(uri, kGateRefusedUri));
}

}  // namespace

void connect_web_view_handlers(WebKitWebView* view, GtkWindowImpl& window) {
    g_signal_connect(view, "create", G_CALLBACK(&on_create), &window);
    judge_top_level_responses(view, window);
    judge_authentication_requests(view, window);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&on_web_process_terminated), &window);
    g_signal_connect(view, "load-failed", G_CALLBACK(&on_load_failed), &window);
}

}  // namespace orvane::gtk
