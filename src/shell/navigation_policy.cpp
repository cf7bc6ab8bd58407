#include "shell/navigation_policy.hpp"

#include <array>

#include "context/builtin_values.hpp"
#include "platform/codec/local_page_url.hpp"
#include "platform/services/external_opener.hpp"
#include "platform/shell_names.hpp"
#include "shell/login_handoff.hpp"
#include "shell/route_url.hpp"

namespace orvane {
namespace {

using Kind = NavigationDecision::Kind;

constexpr std::string_view kLaunchKey = "lancer";
constexpr std::array<std::string_view, 3> kProviders{"microsoft", "google", "passkey"};

// Hosts kept in the program over https, exact only: the maker's API and the
// bot-challenge pages that the identity pages embed.
constexpr std::array<std::string_view, 2> kFurtherAllowedHosts{"api.brisko.com", "challenges.cloudflare.com"};

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }

// The identity providers' authorisation pages, in the order they are tried.
struct IdentityPage {
    std::string_view host;
    bool (*matches)(std::string_view path);
    std::string_view provider;
};
constexpr std::array<IdentityPage, 4> kIdentityPages{{
    {"login.live.com", [](std::string_view p) { return starts_with(p, "/oauth20_authorize"); }, "microsoft"},
    {"login.microsoftonline.com",
     [](std::string_view p) { return path_contains_oauth2(p) && ends_with(p, "/authorize"); }, "microsoft"},
    {"accounts.google.com", [](std::string_view p) { return starts_with(p, "/o/oauth2/"); }, "google"},
    {"login.microsoft.com", [](std::string_view p) { return path_contains_oauth2(p) || ends_with(p, "/authorize"); },
     "microsoft"},
}};

// "." and the built-in host: subdomains of the built-in workspace stay in the
// program whatever origin the workspace is loaded from.
std::string subdomain_suffix() {
    auto builtin = Url::parse(builtin_values().workspace_origin);
    return "." + std::string(builtin ? builtin->host() : std::string_view{});
}

}  // namespace

// Only "shell://localhost" serves local pages: a blob of any other host of
// that scheme (or of a port or user on it) was made by no page of ours.
bool blob_made_here(std::string_view origin, const Url& blob) {
    if (blob.scheme() != "blob") return false;
    if (blob.origin() == origin) return true;
    return is_local_page_url(blob.pathname());
}

bool path_contains_oauth2(std::string_view path) { return path.find("/oauth2/") != std::string_view::npos; }

NavigationDecision decide_navigation(std::string_view origin, const Url& url) {
    // A: the workspace's own sign-in links.
    bool skip_identity_pages = false;
    if (url.origin() == origin && url.pathname() == kLoginRoute) {
        for (const auto& [name, value] : form_urlencoded_parse(url.query().value_or(""))) {
            if (name != kLaunchKey) continue;
            for (auto provider : kProviders) {
                if (value == provider) return {Kind::login_handoff, provider};
            }
            skip_identity_pages = true;
            break;
        }
    }
    // B: the identity providers' authorisation pages (the path decides, never the query).
    if (!skip_identity_pages && url.has_host()) {
        for (const auto& page : kIdentityPages) {
            if (url.host() == page.host && page.matches(url.pathname())) return {Kind::login_handoff, page.provider};
        }
    }
    // C: by scheme.
    std::string_view scheme = url.scheme();
    if (scheme == "blob" && !blob_made_here(origin, url)) return {Kind::open_external, {}};
    if (scheme == "blob" || scheme == "data" || scheme == "about" || scheme == kLocalScheme) return {};
    // No http host is the shell's own: its pages come on its own scheme, and a
    // *.localhost name goes wherever the system's resolver sends it.
    if (scheme == "http" || scheme == "https") {
        if (url.origin() == origin) return {};
        std::string_view host = url.host();
        if (scheme == "https") {
            std::string suffix = subdomain_suffix();
            if (host.size() >= suffix.size() && ends_with(host, suffix)) return {};
            for (auto allowed : kFurtherAllowedHosts) {
                if (host == allowed) return {};
            }
        }
    }
    return {Kind::open_external, {}};
}

void open_external_url(const AppHandle& app, const Url& url) {
    std::string_view scheme = url.scheme();
    if (scheme != "tel" && scheme != "http" && scheme != "https" && scheme != "mailto") return;
    if (auto opener = app.service<ExternalOpener>()) (void)opener->open_url(url.href());
}

bool on_main_navigation(const NavigationContext& context, const Url& url) {
    NavigationDecision decision = decide_navigation(context.origin, url);
    switch (decision.kind) {
        case Kind::allow:
            return true;
        case Kind::login_handoff:
            start_login_handoff(context.app, std::string(decision.provider));
            return false;
        case Kind::open_external:
            open_external_url(context.app, url);
            return false;
    }
    return false;
}

}  // namespace orvane
