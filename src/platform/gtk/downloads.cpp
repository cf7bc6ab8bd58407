#include "platform/gtk/downloads.hpp"

#include <glib-unix.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/gtk_shell_backend.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/process_restart.hpp"
#include "platform/process_stat.hpp"
#include "platform/services/download_file.hpp"

namespace orvane::gtk {
namespace {

constexpr const char* kFailedMark = "orvane-failed";
constexpr const char* kFileKey = "orvane-download-file";
constexpr const char* kReportedMark = "orvane-reported";
// The engine writes a download to `<destination>.wkdownload` and renames it
// to the destination once complete.
constexpr std::string_view kEngineSuffix = ".wkdownload";
// The kernel's name of the engine's network process (15 bytes at most).
constexpr std::string_view kNetworkProcessName = "WebKitNetworkPr";

void tell_failure(const char* uri, const std::string& why) {
    std::fprintf(stderr, "orvane: the download of %s failed: %s\n", uri ? uri : "?", why.c_str());
    std::fflush(stderr);
}

// A download the user was given and then lost is never silent, and is told
// once.
void report_failure(WebKitDownload* download, const std::string& why) {
    if (g_object_get_data(G_OBJECT(download), kReportedMark)) return;
    g_object_set_data(G_OBJECT(download), kReportedMark, GINT_TO_POINTER(1));
    tell_failure(webkit_uri_request_get_uri(webkit_download_get_request(download)), why);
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

// A response let become a download, until its download starts.
struct Expected {
    WebKitWebView* view;  // compared, never used: the view may be gone
    std::string uri;
    std::string request_uri;
    unsigned id = 0;
    guint timer = 0;
};

// A download with a file of ours, until it ends.
struct Active {
    WebKitDownload* download;        // a reference of ours
    std::vector<int> network_pids;   // the network processes alive at its start
};

// The engine's network processes being watched: the pidfd's source, by pid.
struct NetworkWatch {
    int pid;
    int pidfd;
    guint source;
};

// All on the loop thread.
std::list<Expected> expected;
std::list<Active> active;
std::vector<NetworkWatch> network_watches;

void forget_active(WebKitDownload* download) {
    for (auto it = active.begin(); it != active.end(); ++it) {
        if (it->download == download) {
            active.erase(it);
            g_object_unref(download);
            return;
        }
    }
}

// Removes the temporary files of a download that cannot finish any more
// (through the folder it was started in) and says so.
void abandon(WebKitDownload* download, const std::string& why) {
    if (DownloadFile* file = file_of(download)) discard_download_file(*file);
    g_object_set_data(G_OBJECT(download), kFileKey, nullptr);
    report_failure(download, why);
}

gboolean network_process_ended(gint fd, GIOCondition, gpointer) {
    auto it = std::find_if(network_watches.begin(), network_watches.end(),
                           [fd](const NetworkWatch& w) { return w.pidfd == fd; });
    if (it == network_watches.end()) return G_SOURCE_REMOVE;
    const int pid = it->pid;
    ::close(it->pidfd);
    network_watches.erase(it);
    // Its downloads never come to "finished": the engine's file stays where
    // it was being written.
    std::vector<WebKitDownload*> lost;
    for (const auto& a : active) {
        if (std::ranges::find(a.network_pids, pid) != a.network_pids.end()) lost.push_back(a.download);
    }
    for (WebKitDownload* download : lost) {
        g_object_ref(download);
        forget_active(download);
        abandon(download, "the engine's network process ended before it was complete");
        g_object_unref(download);
    }
    return G_SOURCE_REMOVE;
}

// The engine's network processes among our children. The engine gives no
// sign when one ends: its downloads then stay unfinished for ever.
std::vector<int> network_processes() {
    std::vector<int> pids;
    for (int pid : current_child_processes()) {
        auto stat = read_process_stat(pid);
        if (stat && stat->name == kNetworkProcessName) pids.push_back(pid);
    }
    return pids;
}

// Watches the network processes alive now (each once) and returns their pids.
std::vector<int> watch_network_processes() {
    std::vector<int> pids;
    for (const auto& w : network_watches) pids.push_back(w.pid);
    // One watch per process: listing them again is only needed once the
    // watched ones are gone.
    if (!pids.empty()) return pids;
    for (int pid : network_processes()) {
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0) continue;  // gone meanwhile, or a kernel without pidfds (close-on-exec already)
        guint source = g_unix_fd_add(fd, G_IO_IN, &network_process_ended, nullptr);
        network_watches.push_back({pid, fd, source});
        pids.push_back(pid);
    }
    return pids;
}

gboolean expected_download_missing(gpointer data) {
    const unsigned id = GPOINTER_TO_UINT(data);
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (it->id != id) continue;
        tell_failure(it->uri.c_str(),
                     "the engine dropped it before it started (most often, the page went on to another address first)");
        expected.erase(it);
        break;
    }
    return G_SOURCE_REMOVE;
}

// A download started: the response it came from is no longer awaited. The
// engine may have put one response to the decision more than once: every
// note of that address goes. Without one, the view's oldest note goes.
void clear_expected(WebKitDownload* download) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    const std::string_view address = uri ? uri : "";
    auto same_address = [&](const Expected& e) { return e.uri == address || e.request_uri == address; };
    auto forget = [](std::list<Expected>::iterator it) {
        g_source_remove(it->timer);
        return expected.erase(it);
    };
    bool cleared = false;
    for (auto it = expected.begin(); it != expected.end();) {
        if (same_address(*it)) {
            it = forget(it);
            cleared = true;
        } else {
            ++it;
        }
    }
    if (cleared || !view) return;
    auto oldest = std::ranges::find_if(expected, [&](const Expected& e) { return e.view == view; });
    if (oldest != expected.end()) forget(oldest);
}

// The path the engine is given for our temporary file. The engine takes
// paths as UTF-8 text only: a folder named in other bytes is reached through
// the descriptor we hold on it.
std::optional<std::string> engine_path(const DownloadFile& file) {
    if (g_utf8_validate(file.temporary.data(), static_cast<gssize>(file.temporary.size()), nullptr)) {
        return file.temporary;
    }
    std::string path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(file.dir_fd) + "/" +
                       file.temporary_name;
    if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) return std::nullopt;
    return path;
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
    auto destination = engine_path(*file);
    if (!destination) {
        discard_download_file(*file);
        refuse(download, "its file name cannot be given to the engine");
        return TRUE;
    }
    g_object_set_data_full(G_OBJECT(download), kFileKey, new DownloadFile(std::move(*file)),
                           [](gpointer p) { delete static_cast<DownloadFile*>(p); });
    g_object_ref(download);
    active.push_back({download, watch_network_processes()});
    // The temporary file is ours and empty: the engine may write over it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, destination->c_str());
    return TRUE;
}

void finished(WebKitDownload* download, gpointer backend_ptr) {
    forget_active(download);
    DownloadFile* file = file_of(download);
    const auto* failure = static_cast<const std::string*>(g_object_get_data(G_OBJECT(download), kFailedMark));
    if (!file) {
        // Refused above (and said so), abandoned (likewise), or failed before
        // it had a destination.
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
    clear_expected(download);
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

void expect_download(WebKitWebView* view, const std::string& uri, const std::string& request_uri, unsigned limit_ms) {
    static unsigned last_id = 0;
    const unsigned id = ++last_id;
    expected.push_back(Expected{view, uri, request_uri, id,
                                g_timeout_add(limit_ms, &expected_download_missing, GUINT_TO_POINTER(id))});
}

void end_unfinished_downloads(std::string_view how) {
    const std::string why = "the program " + std::string(how) + " before it was complete";
    while (!active.empty()) {
        WebKitDownload* download = active.front().download;
        active.pop_front();
        // No handler of ours runs for it any more.
        g_signal_handlers_disconnect_matched(download, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(&finished), nullptr);
        webkit_download_cancel(download);
        abandon(download, why);
        g_object_unref(download);
    }
    for (auto& e : expected) {
        g_source_remove(e.timer);
        tell_failure(e.uri.c_str(), "the program " + std::string(how) + " before it started");
    }
    expected.clear();
    for (auto& w : network_watches) {
        g_source_remove(w.source);
        ::close(w.pidfd);
    }
    network_watches.clear();
}

}  // namespace orvane::gtk
