#include "platform/gtk/web_view_handlers.hpp"

#include <cstring>
#include <memory>

#include "platform/app_core.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/navigation_gate_protocol.hpp"
#include "platform/gtk/requester_protocol.hpp"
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

void PageRequests::note(std::optional<std::string> origin) {
    if (notes_.size() < kMaxNotes) {
        notes_.push_back(std::move(origin));
    } else {
        ++unkept_;
    }
}

void PageRequests::over() {
    if (unkept_ > 0) {
        --unkept_;
    } else if (!notes_.empty()) {
        notes_.pop_back();
    }
}

std::optional<std::string> PageRequests::requester() const {
    if (unkept_ > 0 || notes_.empty()) return std::nullopt;
    return notes_.back();
}

void PageRequests::forget_notes() {
    notes_.clear();
    unkept_ = 0;
}

namespace {

// The view keeps its last picture and nothing runs behind it; the window's
// handlers decide what it shows next (the engine starts a new web process
// with the next load).
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto& window = *static_cast<GtkWindowImpl*>(data);
    window.top_level_load_in_flight.clear();
    // A call cut short by the end sends no "over".
    window.requests.forget_notes();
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
    // One gesture, one window: a click that runs window.open() 200 times opens
    // the first. A refused request uses up nothing.
    if (!window.requests.has_fresh_input()) return nullptr;
    NewWindowFeatures features;
    features.requester_origin = window.requests.requester();
    // The new view shares the opener's session; the engine keeps the view alive.
    features.opener = std::shared_ptr<void>(g_object_ref(view), [](void* p) { g_object_unref(p); });
    auto created = window.handlers.on_new_window(*url, features);
    if (!created || !created->record()->impl) return nullptr;
    window.requests.take_input();
    auto* impl = dynamic_cast<GtkWindowImpl*>(created->record()->impl.get());
    if (!impl) return nullptr;
    return GTK_WIDGET(impl->web_view());
}

// A dialog that its handler refuses shows nothing and is answered as a
// dismissed one: confirm() false, prompt() null. A dialog asked for before
// leaving the page carries the engine's own text, never the page's: the
// engine shows it.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto& window = *static_cast<GtkWindowImpl*>(data);
    if (!window.handlers.on_script_dialog) return FALSE;
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
    if (window.handlers.on_script_dialog(window.requests.requester())) return FALSE;
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
        webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    }
    return TRUE;
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto& window = *static_cast<GtkWindowImpl*>(data);
    const char* name = webkit_user_message_get_name(message);
    if (std::strcmp(name, kRequesterOverMessage) == 0) {
        window.requests.over();
        return TRUE;
    }
    if (std::strcmp(name, kRequesterMessage) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    std::optional<std::string> origin;
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
        gsize size = 0;
        const char* text = g_variant_get_string(parameters, &size);
        if (size <= kMaxRequesterOrigin) origin.emplace(text, size);
    }
    window.requests.note(std::move(origin));
    return TRUE;
}

gboolean on_input(GtkWidget*, GdkEvent* event, gpointer data) {
    const GdkEventType type = gdk_event_get_event_type(event);
    if (type == GDK_BUTTON_PRESS || type == GDK_KEY_PRESS || type == GDK_TOUCH_BEGIN) {
        static_cast<GtkWindowImpl*>(data)->requests.input();
    }
    return FALSE;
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
    g_signal_connect(view, "script-dialog", G_CALLBACK(&on_script_dialog), &window);
    g_signal_connect(view, "user-message-received", G_CALLBACK(&on_user_message), &window);
    // Before the view's own handlers, which take the events.
    for (const char* input : {"button-press-event", "key-press-event", "touch-event"}) {
        g_signal_connect(view, input, G_CALLBACK(&on_input), &window);
    }
}

}  // namespace orvane::gtk
