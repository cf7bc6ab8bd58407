/*
 * Decides and carries out pages' requests for new windows and their downloads. `decide_new_window`
 * sorts a request by URL scheme and by whether the requester is one of ours, and
 * `on_new_window_requested` acts on that result: it builds a numbered popup on about:blank with
 * the app's web-view set-up, or hands the address to the system. `download_file_name` picks a
 * single-component name, which `on_download_requested` joins to the user's download folder, or the
 * request gets a refusal text.
 */
#include "shell/popups_and_downloads.hpp"

#include "platform/services/known_folders.hpp"
#include "platform/shell_names.hpp"
#include "shell/configure_app_webview.hpp"
#include "shell/web_process_ended.hpp"

namespace orvane {

// `fetch_add` returns the previous value, so the first popup is page-0; being atomic, two
// concurrent requests never get the same label.
std::atomic<std::uint64_t> popup_counter{0};

namespace {

// A name must be one path component: ".", "..", a slash or a NUL would make the joined destination
// point somewhere other than a plain file in the folder.
bool usable_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::string_view after_last_slash(std::string_view text) {
    auto slash = text.rfind('/');
    // Example: "/home/u/Downloads/report.pdf" gives "report.pdf"; a text ending in "/" gives "",
    // which `usable_file_name` rejects.
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

}  // namespace

bool is_own_document(std::string_view origin, std::string_view requester_origin) {
    return requester_origin == origin || requester_origin == kLocalOrigin;
}

NewWindowDecision decide_new_window(std::string_view origin, const std::optional<std::string>& requester_origin,
                                    const Url& url) {
    using enum NewWindowDecision;
    // An unknown requester (nullopt) is neither ours nor foreign, so it only passes the checks
    // that test for "not foreign".
    const bool ours = requester_origin && is_own_document(origin, *requester_origin);
    const bool foreign = requester_origin && !ours;
    std::string_view scheme = url.scheme();
    // Example: a data: page asked for by the workspace opens; asked for by another origin or an
    // unknown requester, it is refused.
    if (scheme == "data" || scheme == "about") return ours ? open_popup : refuse;
    if (scheme == "blob") return !foreign && blob_made_here(origin, url) ? open_popup : refuse;
    // Workspace http(s) addresses open as a popup unless the requester is foreign. Other http(s)
    // origins and every other scheme fall to `open_external`.
    if ((scheme == "http" || scheme == "https") && url.origin() == origin) return foreign ? refuse : open_popup;
    return open_external;
}

bool allows_script_dialog(std::string_view origin, const std::optional<std::string>& requester_origin) {
    return requester_origin && is_own_document(origin, *requester_origin);
}

std::optional<ShellWindow> on_new_window_requested(const NavigationContext& context, const Url& url,
                                                   const NewWindowFeatures& features) {
    switch (decide_new_window(context.origin, features.requester_origin, url)) {
        case NewWindowDecision::open_popup:
            break;
        case NewWindowDecision::open_external:
            open_external_url(context.app, url);
            return std::nullopt;
        case NewWindowDecision::refuse:
            return std::nullopt;
    }
    auto blank = Url::parse("about:blank");
    // If even about:blank fails to parse, the request is refused without opening anything.
    if (!blank) return std::nullopt;
    std::uint64_t number = popup_counter.fetch_add(1);
    // Example: the fourth popup of the process is labelled "page-3".
    ShellWindowSpec description(std::string(kPopupLabelPrefix) + std::to_string(number),
                                PageAddress::external(std::move(*blank)));
    description.title = "Orvane";
    description.features = features;
    auto built = context.app.build_window(configure_app_webview(std::move(description), context.app));
    if (!built) return std::nullopt;
    // By label, not by handle: a handler holding its own window would keep it.
    built->on_window_event([app = context.app, label = built->label()](const ShellWindowEvent& event) {
        const auto* ended = std::get_if<WebProcessEnded>(&event);
        if (!ended) return;
        if (auto popup = app.get_window(label)) on_popup_web_process_ended(*popup, *ended);
    });
    return *built;
}

std::string download_file_name(std::string_view proposed_destination, const Url& url) {
    // Example: the proposal "/tmp/x/" has no name, so the URL path "/files/a.csv" gives "a.csv"; a
    // path of "/" gives "orvane-export".
    if (std::string_view name = after_last_slash(proposed_destination); usable_file_name(name)) return std::string(name);
    std::string_view path = url.pathname();
    // A path without a leading slash is never used for the name.
    if (path.starts_with('/')) {
        if (std::string_view segment = after_last_slash(path); usable_file_name(segment)) return std::string(segment);
    }
    return std::string(kDefaultDownloadName);
}

bool on_download_requested(const AppHandle& app, DownloadEvent& event) {
    auto* requested = std::get_if<DownloadRequested>(&event);
    // Download events other than a request pass through as allowed.
    if (!requested) return true;
    auto folders = app.service<KnownFolders>();
    if (!folders) {
        requested->refusal = "no download folder service";
        return false;
    }
    auto dir = folders->download_dir();
    if (!dir || dir->empty()) {
        // A folder service that answers with an empty path is treated like one that fails;
        // otherwise the service's own error message becomes the refusal.
        requested->refusal = dir ? "the download folder is not configured" : dir.error().message;
        return false;
    }
    std::string name = download_file_name(requested->destination, requested->url);
    std::string destination = *dir;
    // Example: "/home/u/Downloads" and "a.csv" give "/home/u/Downloads/a.csv"; a folder already
    // ending in "/" gets no second slash.
    if (!destination.ends_with('/')) destination += '/';
    requested->destination = destination + name;
    return true;
}

}  // namespace orvane
