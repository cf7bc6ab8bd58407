/*
 * Serves the local scheme's pages to the web engine. register_local_page_scheme installs
 * serve_local_page as the scheme's handler, passes the page store as its data, and marks the
 * scheme secure and CORS-enabled. Each request's URI becomes a target through local_page_target,
 * which the store is asked to serve. The answer goes out through respond, which wraps the body in
 * a memory stream and adds Content-Security-Policy and Content-Type headers. A URI with no target,
 * a null store, or a page the store does not serve all get the same 404 under the closed policy.
 */
#include "platform/gtk/local_page_scheme.hpp"

#include <libsoup/soup.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/codec/local_page_url.hpp"
#include "platform/shell_names.hpp"

namespace orvane::gtk {
namespace {

// For a response whose page names no policy, and for errors: nothing may load or run.
constexpr const char* kClosedPolicy = "default-src 'none'";

void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
             const std::string& content_type, const std::string& policy) {
    // The body moves to the heap so the GBytes can point into it without a copy; the free function
    // deletes the string once the last reference to the bytes is dropped.
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Every answer of the scheme carries a policy, errors included.
    soup_message_headers_append(headers, "Content-Security-Policy", policy.empty() ? kClosedPolicy : policy.c_str());
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Drops this function's own references to the response, stream and bytes; the string is
    // deleted only when nothing holds the bytes any more.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void serve_local_page(WebKitURISchemeRequest* request, gpointer pages_ptr) {
    const auto* pages = static_cast<const LocalPageSource*>(pages_ptr);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<LocalPageResponse> page;
    // A null URI is looked up as an empty one, so it follows the same path and ends in the 404
    // when no target comes of it.
    if (auto target = local_page_target(uri ? uri : ""); target && pages) page = pages->serve(*target);
    if (!page) {
        respond(request, 404, "Not Found", "page not found", "text/plain; charset=utf-8", kClosedPolicy);
        return;
    }
    respond(request, 200, "OK", std::move(page->body), page->content_type, page->content_security_policy);
}

}  // namespace

void register_local_page_scheme(WebKitWebContext* web_context, const LocalPageSource* pages) {
    const std::string scheme(kLocalScheme);
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), &serve_local_page,
                                           const_cast<LocalPageSource*>(pages), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace orvane::gtk
