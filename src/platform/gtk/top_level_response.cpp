#include "platform/gtk/top_level_response.hpp"

#include "platform/gtk/gtk_window.hpp"

namespace orvane::gtk {
namespace {

gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer window) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    // The address the document would have: the last one of any redirects.
    const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
    if (static_cast<GtkWindowImpl*>(window)->allows_top_level_navigation(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace

void judge_top_level_responses(WebKitWebView* view, GtkWindowImpl& window) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(&decide), &window);
}

}  // namespace orvane::gtk
