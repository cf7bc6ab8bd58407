#include "platform/gtk/downloads.hpp"

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/gtk/gtk_shell_backend.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/services/download_file.hpp"

namespace orvane::gtk {
namespace {

constexpr const char* kFailedMark = "orvane-failed";
constexpr const char* kFileKey = "orvane-download-file";
constexpr const char* kReportedMark = "orvane-reported";
// The engine writes a download to `<destination>.wkdownload` and renames it
// to the destination once complete.
constexpr std::string_view kEngineSuffix = ".wkdownload";

// A download the user was given and then lost is never silent, and is told
// once.
void report_failure(WebKitDownload* download, const std::string& why) {
    if (g_object_get_data(G_OBJECT(download), kReportedMark)) return;
    g_object_set_data(G_OBJECT(download), kReportedMark, GINT_TO_POINTER(1));
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    std::fprintf(stderr, "orvane: the download of %s failed: %s\n", uri ? uri : "?", why.c_str());
    std::fflush(stderr);
}

// Refuses a download before it has a file of ours, saying why.
void refuse(WebKitDownload* download, const std::string& why) {
    report_failure(download, why);
    webkit_download_cancel(download);
}

std::optional<Url> download_url(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = webkit_uri_request_get_uri(request);
    auto url = Url::parse(uri ? uri : "");
    if (!url) return std::nullopt;
    return *url;
}

DownloadFile* file_of(WebKitDownload* download) {
    return static_cast<DownloadFile*>(g_object_get_data(G_OBJECT(download), kFileKey));
}

// The engine's own choice of destination replaces and, on failure, deletes an
// existing file: every download gets a temporary file of ours instead, and
// only a finished one is given its name (a free one, see download_file.hpp).
gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer backend_ptr) {
    auto* backend = static_cast<GtkShellBackend*>(backend_ptr);
    GtkWindowImpl* window = backend->window_for(webkit_download_get_web_view(download));
    auto url = download_url(download);
    if (!url) {
        refuse(download, "not an address");
        return TRUE;
    }
    if (!window || !window->handlers.on_download) {
        refuse(download, "no window of ours takes it");
        return TRUE;
    }
    // The engine proposes a file name, not a path.
    DownloadEvent event = DownloadRequested{*url, suggested ? suggested : "", {}};
    bool allow = window->handlers.on_download(event);
    const auto& requested = std::get<DownloadRequested>(event);
    if (!allow || requested.destination.empty()) {
        refuse(download, requested.refusal.empty() ? "refused" : requested.refusal);
        return TRUE;
    }
    auto file = create_download_file(requested.destination, kEngineSuffix);
    if (!file) {
        refuse(download, file.error().message);
        return TRUE;
    }
    const std::string temporary = file->temporary;
    g_object_set_data_full(G_OBJECT(download), kFileKey, new DownloadFile(std::move(*file)),
                           [](gpointer p) { delete static_cast<DownloadFile*>(p); });
    // The temporary file is ours and empty: the engine may write over it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, temporary.c_str());
    return TRUE;
}

void finished(WebKitDownload* download, gpointer backend_ptr) {
    DownloadFile* file = file_of(download);
    const auto* failure = static_cast<const std::string*>(g_object_get_data(G_OBJECT(download), kFailedMark));
    if (!file) {
        // Refused above (and said so), or failed before it had a destination.
        report_failure(download, failure ? *failure : "it ended before it had a file");
        return;
    }
    bool success = failure == nullptr;
    std::string path;
    std::string why = failure ? *failure : std::string();
    if (success) {
        auto saved = commit_download_file(*file);
        success = saved.has_value();
        if (saved) path = *saved;
        if (!saved) why = saved.error().message;
    }
    // Cleared away before it is told, through the folder it was started in.
    if (!success) {
        discard_download_file(*file);
        report_failure(download, why);
    }
    // Lets go of the folder now rather than whenever the engine lets go of
    // the download.
    g_object_set_data(G_OBJECT(download), kFileKey, nullptr);
    auto* backend = static_cast<GtkShellBackend*>(backend_ptr);
    GtkWindowImpl* window = backend->window_for(webkit_download_get_web_view(download));
    auto url = download_url(download);
    if (!window || !window->handlers.on_download || !url) return;
    DownloadEvent event = DownloadFinished{*url, path, success};
    window->handlers.on_download(event);
}

void started(WebKitWebContext*, WebKitDownload* download, gpointer backend) {
    // Every download, also those of windows without a handler: those are
    // refused rather than left to the engine's default destination.
    g_signal_connect(download, "decide-destination", G_CALLBACK(&decide_destination), backend);
    g_signal_connect(download, "finished", G_CALLBACK(&finished), backend);
    // "failed" comes before "finished"; mark the download so "finished" knows why.
    g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* d, GError* error, gpointer) {
                         g_object_set_data_full(G_OBJECT(d), kFailedMark,
                                                new std::string(error ? error->message : "unknown error"),
                                                [](gpointer p) { delete static_cast<std::string*>(p); });
                     }),
                     nullptr);
}

}  // namespace

void watch_downloads(WebKitWebContext* web_context, GtkShellBackend& backend) {
    g_signal_connect(web_context, "download-started", G_CALLBACK(&started), &backend);
}

}  // namespace orvane::gtk
