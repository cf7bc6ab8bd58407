// Runs in every web process. WebKit asks the UI process's policy handler about
// navigations of every frame without saying which frame; only here, when the
// request is about to be sent, is the top-level document's request known
// (is_top_level_document below), redirects included. For each such request
// the UI process is asked, synchronously, whether the top-level frame may go
// there; a refused request never leaves the web process.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/gtk/navigation_gate_protocol.hpp"
#include "platform/gtk/web_extension/command_bridge_extension.hpp"
#include "platform/gtk/web_extension/requester_extension.hpp"

namespace {

using namespace orvane::gtk;

std::string g_socket_path;
std::string g_token;
int g_fd = -1;

int connect_gate() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (g_socket_path.size() >= sizeof addr.sun_path) {
        ::close(fd);
        return -1;
    }
    std::memcpy(addr.sun_path, g_socket_path.data(), g_socket_path.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The answer byte; 0 when none came in time, -1 when the UI closed the line.
int read_answer(int fd) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, kGateAnswerTimeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return 0;
    char c = 0;
    ssize_t n = ::recv(fd, &c, 1, 0);
    if (n == 0) return -1;
    return n == 1 ? c : 0;
}

bool ask(guint64 page_id, std::string_view url) {
    std::string question = g_token;
    question += '\0';
    question += std::to_string(page_id);
    question += '\0';
    question += url;
    if (question.size() > kGateMaxQuestion) return false;
    std::uint32_t size = static_cast<std::uint32_t>(question.size());
    char header[4] = {static_cast<char>(size & 0xff), static_cast<char>((size >> 8) & 0xff),
                      static_cast<char>((size >> 16) & 0xff), static_cast<char>((size >> 24) & 0xff)};
    // A second try on a fresh line when the first one turns out closed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (g_fd < 0) g_fd = connect_gate();
        if (g_fd < 0) return false;
        int answer = -1;
        if (write_all(g_fd, header, sizeof header) && write_all(g_fd, question.data(), question.size())) {
            answer = read_answer(g_fd);
        }
        if (answer == kGateAllow) return true;
        if (answer == kGateRefuse) return false;
        // A late answer must never be taken for a later question's.
        ::close(g_fd);
        g_fd = -1;
        if (answer == 0) return false;
    }
    return false;
}

// Whether `request` is the top-level document's own: the first request of a
// top-level load, or a redirect of one, whatever its scheme. Fetch metadata
// says so, but the engine sends it only to potentially trustworthy origins
// (https, loopback); for the others the page's address does: it is the
// address being loaded from the moment a top-level load starts, and it
// follows the load's redirects only once the redirected request has been
// sent, so a redirect is recognised by the address it leaves.
bool is_top_level_document(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirect) {
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) {
        if (const char* dest = soup_message_headers_get_one(headers, "Sec-Fetch-Dest")) {
            return std::strcmp(dest, "document") == 0;
        }
    }
    const char* page_uri = webkit_web_page_get_uri(page);
    const char* uri = redirect ? webkit_uri_response_get_uri(redirect) : webkit_uri_request_get_uri(request);
    return page_uri && uri && std::strcmp(page_uri, uri) == 0;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirect, gpointer) {
    if (!is_top_level_document(page, request, redirect)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(request);
    if (!ask(webkit_web_page_get_id(page), uri ? uri : "")) webkit_uri_request_set_uri(request, kGateRefusedUri);
    return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                 const GVariant* user_data) {
    const gchar* path = nullptr;
    const gchar* token = nullptr;
    if (user_data && g_variant_is_of_type(const_cast<GVariant*>(user_data), G_VARIANT_TYPE("(ss)"))) {
        g_variant_get(const_cast<GVariant*>(user_data), "(&s&s)", &path, &token);
    }
    g_socket_path = path ? path : "";
    g_token = token ? token : "";
    // Without the gate's address every top-level navigation is refused.
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    install_page_command_bridge(extension);
    install_requester_notes(extension);
}
