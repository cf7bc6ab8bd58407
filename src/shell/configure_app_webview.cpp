/*
 * Prepares a window spec for a workspace web view. The workspace origin is resolved once, and a
 * script is injected that defines a read-only marker in that origin's top frame. Navigation,
 * new-window, authentication, script-dialog and download handlers are then wired in, each
 * capturing that origin or the app handle.
 */
#include "shell/configure_app_webview.hpp"

#include <nlohmann/json.hpp>

#include "context/builtin_values.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/popups_and_downloads.hpp"
#include "shell/resolve_origin.hpp"

namespace orvane {
namespace {

// JSON-quotes the text, so the origin is embedded in the script as a valid string literal. If
// serialisation throws, the quoted built-in workspace origin is used instead.
std::string json_string_literal(std::string_view text) {
    try {
        return nlohmann::json(std::string(text)).dump();
    } catch (const nlohmann::json::exception&) {
        return "\"" + std::string(builtin_values().workspace_origin) + "\"";
    }
}

}  // namespace

std::string native_auth_marker_script(std::string_view origin) {
    // The marker is set only when the page's origin equals origin and the page is the top window.
    // Setting configurable and writable to false keeps pages from replacing it, and any exception
    // from defineProperty is swallowed.
    return "if (window.location.origin === " + json_string_literal(origin) +
           " && window.self === window.top) {try { Object.defineProperty(window, '__ORVANE_NATIVE_AUTH__', { value: "
           "'desktop', configurable: false, writable: false }); } catch (_) {}}";
}

ShellWindowSpec configure_app_webview(ShellWindowSpec description, const AppHandle& app) {
    std::string origin = resolve_origin();
    std::string script = native_auth_marker_script(origin);
    description.accept_first_mouse = true;
    description.init_scripts.push_back(std::move(script));
    // on_navigation acts on the decision, starting a hand-off or opening the URL externally.
    // navigation_verdict only reports whether the decision is allow.
    description.on_navigation = [context = NavigationContext{app, origin}](const Url& url) {
        return on_main_navigation(context, url);
    };
    description.navigation_verdict = [origin](const Url& url) {
        return decide_navigation(origin, url).kind == NavigationDecision::Kind::allow;
    };
    description.on_new_window = [context = NavigationContext{app, origin}](const Url& url,
                                                                           const NewWindowFeatures& features) {
        return on_new_window_requested(context, url, features);
    };
    // Only a top-level document at an address kept in the program may open
    // the engine's password dialog; the decision alone, none of its effects.
    description.on_authentication = [origin](const Url& url) {
        return decide_navigation(origin, url).kind == NavigationDecision::Kind::allow;
    };
    description.on_script_dialog = [origin](const std::optional<std::string>& requester) {
        return allows_script_dialog(origin, requester);
    };
    // The download folder is a service of the application: the handler needs the handle.
    description.on_download = [app](DownloadEvent& event) { return on_download_requested(app, event); };
    return description;
}

}  // namespace orvane
