#pragma once

// What the program's web views may load in place, what becomes a sign-in
// hand-off and what goes to the system's handler.

#include <string>
#include <string_view>

#include "platform/app_shell.hpp"
#include "platform/url/url.hpp"

namespace orvane {

// What a web view's handlers capture: the application and the workspace
// origin text fixed when the web view was described.
struct NavigationContext {
    AppHandle app;
    std::string origin;
};

struct NavigationDecision {
    enum class Kind { allow, login_handoff, open_external };
    Kind kind = Kind::allow;
    std::string_view provider;  // "microsoft", "google" or "passkey" for a hand-off

    friend bool operator==(const NavigationDecision&, const NavigationDecision&) = default;
};

// True when the path holds "/oauth2/" anywhere (bytes, case-sensitive).
bool path_contains_oauth2(std::string_view path);

// A blob address carries the origin of the document that made it
// ("blob:<origin>/<id>"): true when that is `origin` (the workspace's) or a
// local page's, so that a frame of another origin cannot put its document in
// their place.
bool blob_made_here(std::string_view origin, const Url& blob);

// The decision for a top-level navigation to `url` in a web view set up with
// `origin`; no effect of its own.
NavigationDecision decide_navigation(std::string_view origin, const Url& url);

// Hands tel, http, https and mailto addresses to the system's handler; any
// other scheme is dropped. Errors are dropped.
void open_external_url(const AppHandle& app, const Url& url);

// The navigation handler of every workspace web view: true lets the page load.
// A refused navigation starts the hand-off or goes to the system's handler.
bool on_main_navigation(const NavigationContext& context, const Url& url);

}  // namespace orvane
