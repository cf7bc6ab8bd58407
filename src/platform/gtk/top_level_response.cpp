/*
 * Judges the responses of a web view's top-level document. An address the window refuses is
 * ignored. A response the engine can display, and not marked as an attachment, loads normally. Any
 * other response becomes a download, announced through expect_download before the engine is told.
 * Every other policy decision goes to the engine's default by returning FALSE.
 */
#include "platform/gtk/top_level_response.hpp"

#include <string_view>

#include "platform/gtk/downloads.hpp"
#include "platform/gtk/gtk_window.hpp"

namespace orvane::gtk {
namespace {

// Matches the disposition type case-insensitively after leading spaces or tabs, and the word must
// end there or at ';' or whitespace. "Attachment; filename=a.txt" matches, while "attachments" and
// "inline" do not.
bool is_attachment(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    if (!headers) return false;
    const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition");
    if (!disposition) return false;
    std::string_view value(disposition);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    constexpr std::string_view kAttachment = "attachment";
    if (value.size() < kAttachment.size()) return false;
    if (g_ascii_strncasecmp(value.data(), kAttachment.data(), kAttachment.size()) != 0) return false;
    value.remove_prefix(kAttachment.size());
    return value.empty() || value.front() == ';' || value.front() == ' ' || value.front() == '\t';
}

gboolean decide(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer window) {
    // Navigation and new-window decisions are left to the engine.
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // Frames and sub-resources are not judged here.
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    // The address the document would have: the last one of any redirects.
    const char* uri = webkit_uri_response_get_uri(response);
    if (!static_cast<GtkWindowImpl*>(window)->allows_top_level_navigation(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // Either an attachment or a type the engine cannot display leads to the download below.
    if (!is_attachment(response) && webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
        return FALSE;
    }
    // It becomes a download here. The engine can still drop it before the
    // download starts (a newer navigation of the page), saying nothing.
    const char* request_uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
    // Both the final and the requested address are announced, each as an empty string when the
    // engine gives none.
    expect_download(view, uri ? uri : "", request_uri ? request_uri : "");
    webkit_policy_decision_download(decision);
    return TRUE;
}

}  // namespace

// The window is the handler's unowned data, so it must outlive the connection.
void judge_top_level_responses(WebKitWebView* view, GtkWindowImpl& window) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(&decide), &window);
}

}  // namespace orvane::gtk
