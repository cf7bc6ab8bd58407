#include "platform/gtk/local_page_scheme.hpp"

#include <libsoup/soup.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/shell_names.hpp"

namespace orvane::gtk {
namespace {

void serve_local_page(WebKitURISchemeRequest* request, gpointer pages_ptr) {
    const auto* pages = static_cast<const LocalPageSource*>(pages_ptr);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view text(uri ? uri : "");
    const std::string prefix = std::string(kLocalScheme) + "://localhost";
    std::optional<LocalPageResponse> page;
    if (text.starts_with(prefix) && pages) {
        std::string_view rest = text.substr(prefix.size());
        if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') {
            page = pages->serve(rest);
        }
    }
    if (!page) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "page not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* body = new std::string(std::move(page->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, page->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!page->content_security_policy.empty()) {
        soup_message_headers_append(headers, "Content-Security-Policy", page->content_security_policy.c_str());
    }
    soup_message_headers_append(headers, "Content-Type", page->content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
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
