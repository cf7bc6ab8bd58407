#include "platform/gtk/downloads.hpp"

#include "platform/gtk/gtk_shell_backend.hpp"
#include "platform/gtk/gtk_window.hpp"

namespace orvane::gtk {
namespace {

constexpr const char* kFailedMark = "orvane-failed";

std::optional<Url> download_url(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = webkit_uri_request_get_uri(request);
    auto url = Url::parse(uri ? uri : "");
    if (!url) return std::nullopt;
    return *url;
}

gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer backend_ptr) {
    auto* backend = static_cast<GtkShellBackend*>(backend_ptr);
    GtkWindowImpl* window = backend->window_for(webkit_download_get_web_view(download));
    auto url = download_url(download);
    if (!window || !url) {
        webkit_download_cancel(download);
        return TRUE;
    }
    DownloadEvent event = DownloadRequested{*url, suggested ? suggested : ""};
    bool allow = window->handlers.on_download(event);
    const auto& requested = std::get<DownloadRequested>(event);
    if (!allow || requested.destination.empty()) {
        webkit_download_cancel(download);
        return TRUE;
    }
    webkit_download_set_destination(download, requested.destination.c_str());
    return TRUE;
}

void finished(WebKitDownload* download, gpointer backend_ptr) {
    auto* backend = static_cast<GtkShellBackend*>(backend_ptr);
    GtkWindowImpl* window = backend->window_for(webkit_download_get_web_view(download));
    auto url = download_url(download);
    if (!window || !url) return;
    bool success = !g_object_get_data(G_OBJECT(download), kFailedMark);
    const char* dest = webkit_download_get_destination(download);
    DownloadEvent event = DownloadFinished{*url, dest ? dest : "", success};
    window->handlers.on_download(event);
}

void started(WebKitWebContext*, WebKitDownload* download, gpointer backend_ptr) {
    auto* backend = static_cast<GtkShellBackend*>(backend_ptr);
    GtkWindowImpl* owner = backend->window_for(webkit_download_get_web_view(download));
    if (!owner || !owner->handlers.on_download) return;  // no handler: the engine's default
    g_signal_connect(download, "decide-destination", G_CALLBACK(&decide_destination), backend);
    g_signal_connect(download, "finished", G_CALLBACK(&finished), backend);
    // "failed" comes before "finished"; mark the download so "finished" knows.
    g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* d, GError*, gpointer) {
                         g_object_set_data(G_OBJECT(d), kFailedMark, GINT_TO_POINTER(1));
                     }),
                     nullptr);
}

}  // namespace

void watch_downloads(WebKitWebContext* web_context, GtkShellBackend& backend) {
    g_signal_connect(web_context, "download-started", G_CALLBACK(&started), &backend);
}

}  // namespace orvane::gtk
