#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/navigation_policy.hpp"

namespace orvane {
namespace {

using Kind = NavigationDecision::Kind;

const NavigationDecision kAllow{Kind::allow, {}};
const NavigationDecision kExternal{Kind::open_external, {}};
NavigationDecision handoff(std::string_view provider) { return {Kind::login_handoff, provider}; }

std::string describe(const NavigationDecision& d) {
    switch (d.kind) {
        case Kind::allow: return "allow";
        case Kind::open_external: return "open_external";
        case Kind::login_handoff: return "handoff " + std::string(d.provider);
    }
    return "?";
}

struct Case {
    std::string url;
    NavigationDecision expected;
};

void check(std::string_view origin, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        auto url = Url::parse(c.url);
        ASSERT_TRUE(url) << c.url;
        auto got = decide_navigation(origin, *url);
        EXPECT_EQ(describe(got), describe(c.expected)) << origin << " -> " << c.url;
    }
}

constexpr std::string_view kBuiltin = "https://orvane.fr";

TEST(NavigationPolicy, WorkspaceSignInLinksStartTheHandOffWithTheFirstLancerPair) {
    check(kBuiltin, {
        {"https://orvane.fr/connexion-app?lancer=microsoft", handoff("microsoft")},
        {"https://orvane.fr/connexion-app?lancer=google", handoff("google")},
        {"https://orvane.fr/connexion-app?lancer=passkey", handoff("passkey")},
        // The first pair named lancer decides; other names are passed over.
        {"https://orvane.fr/connexion-app?x=1&lancer=passkey&lancer=google", handoff("passkey")},
        {"https://orvane.fr/connexion-app?lancer=bad&lancer=google", kAllow},
        // Names and values count once decoded.
        {"https://orvane.fr/connexion-app?lanc%65r=microsoft", handoff("microsoft")},
        {"https://orvane.fr/connexion-app?lancer=goo%67le", handoff("google")},
        {"https://orvane.fr/connexion-app?lancer=pass+key", kAllow},
        {"https://orvane.fr/connexion-app?lancer=google#lancer=passkey", handoff("google")},
        // Exact values only: the page loads in place.
        {"https://orvane.fr/connexion-app?lancer=Google", kAllow},
        {"https://orvane.fr/connexion-app?lancer=", kAllow},
        {"https://orvane.fr/connexion-app?lancer", kAllow},
        {"https://orvane.fr/connexion-app?lancer=google%20", kAllow},
        {"https://orvane.fr/connexion-app", kAllow},
        {"https://orvane.fr/connexion-app?provider=google", kAllow},
        // Exact path only.
        {"https://orvane.fr/connexion-app/?lancer=google", kAllow},
        {"https://orvane.fr/Connexion-app?lancer=google", kAllow},
        {"https://orvane.fr/connexion-app/x?lancer=google", kAllow},
        // Another origin: not a sign-in link (the general rule applies).
        {"http://orvane.fr/connexion-app?lancer=google", kExternal},
        {"https://orvane.fr:8443/connexion-app?lancer=google", kExternal},
        {"https://www.orvane.fr/connexion-app?lancer=google", kAllow},
    });
}

TEST(NavigationPolicy, IdentityProviderPagesStartTheHandOffByHostAndPath) {
    check(kBuiltin, {
        // Live login: the path starts with /oauth20_authorize.
        {"https://login.live.com/oauth20_authorize.srf?client_id=1", handoff("microsoft")},
        {"https://login.live.com/oauth20_authorize", handoff("microsoft")},
        {"https://login.live.com/oauth20_token.srf", kExternal},
        {"https://login.live.com/x/oauth20_authorize", kExternal},
        // Online login: /oauth2/ AND ends with /authorize.
        {"https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=1", handoff("microsoft")},
        {"https://login.microsoftonline.com/common/oauth2/authorize", handoff("microsoft")},
        {"https://login.microsoftonline.com/common/oauth2/v2.0/token", kExternal},
        {"https://login.microsoftonline.com/authorize", kExternal},
        {"https://login.microsoftonline.com/common/oauth2/v2.0/authorize/", kExternal},
        // Google accounts: the path starts with /o/oauth2/.
        {"https://accounts.google.com/o/oauth2/v2/auth?client_id=1", handoff("google")},
        {"https://accounts.google.com/o/oauth2/", handoff("google")},
        {"https://accounts.google.com/o/oauth2", kExternal},
        {"https://accounts.google.com/signin/oauth2/", kExternal},
        // Microsoft login: /oauth2/ OR ends with /authorize.
        {"https://login.microsoft.com/common/oauth2/v2.0/token", handoff("microsoft")},
        {"https://login.microsoft.com/authorize", handoff("microsoft")},
        {"https://login.microsoft.com/common/v2.0/authorize", handoff("microsoft")},
        {"https://login.microsoft.com/common/v2.0/token", kExternal},
        // The query takes no part in the tests.
        {"https://login.microsoft.com/common?p=/oauth2/&q=/authorize", kExternal},
        {"https://accounts.google.com/?next=/o/oauth2/", kExternal},
        // Case-sensitive path; the host is lower-cased by the parser.
        {"https://login.microsoft.com/OAUTH2/x", kExternal},
        {"https://LOGIN.MICROSOFT.COM/authorize", handoff("microsoft")},
        // The scheme does not matter for the identity pages.
        {"http://accounts.google.com/o/oauth2/v2/auth", handoff("google")},
        // Exact hosts: subdomains and look-alikes are other sites.
        {"https://eu.login.microsoft.com/authorize", kExternal},
        {"https://login.microsoft.com.evil.example/authorize", kExternal},
        {"https://accounts.google.co/o/oauth2/", kExternal},
    });
}

TEST(NavigationPolicy, PathContainsOauth2IsAPlainByteSearch) {
    struct PathCase {
        std::string_view path;
        bool expected;
    };
    for (const auto& c : std::vector<PathCase>{{"/oauth2/", true},
                                               {"/common/oauth2/v2.0/token", true},
                                               {"/a/oauth2/", true},
                                               {"/oauth2", false},
                                               {"oauth2/", false},
                                               {"/OAuth2/", false},
                                               {"", false}}) {
        EXPECT_EQ(path_contains_oauth2(c.path), c.expected) << c.path;
    }
}

TEST(NavigationPolicy, SchemesThatAlwaysStayAndThoseThatNeverDo) {
    check(kBuiltin, {
        {"about:blank", kAllow},
        {"about:srcdoc", kAllow},
        {"data:text/html,<p>x</p>", kAllow},
        {"shell://localhost/index.html", kAllow},
        {"shell://anything/else", kAllow},
        {"mailto:cabinet@orvane.fr", kExternal},
        {"tel:+33123456789", kExternal},
        {"ftp://orvane.fr/file", kExternal},
        {"file:///etc/passwd", kExternal},
        {"orvane://auth?code=ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", kExternal},
        {"javascript:alert(1)", kExternal},
        {"ws://orvane.fr/socket", kExternal},
        {"SHELL://localhost/index.html", kAllow},
    });
}

// A blob address stays only when the workspace or a local page made it: its
// origin is the one written in it; the others are refused and nothing opens.
TEST(NavigationPolicy, BlobAddressesStayOnlyWhenTheWorkspaceOrALocalPageMadeThem) {
    constexpr std::string_view kId = "/0b3c8a0e-1111-2222-3333-444455556666";
    auto blob = [&](std::string_view made_by) { return "blob:" + std::string(made_by) + std::string(kId); };
    check(kBuiltin, {
        {blob("https://orvane.fr"), kAllow},
        {blob("https://orvane.fr:443"), kAllow},
        {blob("https://orvane.fr") + "#x", kAllow},
        {blob("shell://localhost"), kAllow},
        {blob("https://evil.example"), kExternal},
        {blob("http://orvane.fr"), kExternal},
        {blob("https://orvane.fr:8443"), kExternal},
        // Places that the policy keeps but that are not the workspace's origin.
        {blob("https://app.orvane.fr"), kExternal},
        {blob("https://api.brisko.com"), kExternal},
        {blob("http://ipc.localhost"), kExternal},
        // Made by no origin at all: an opaque one, or none written.
        {blob("null"), kExternal},
        {"blob:" + std::string(kId.substr(1)), kExternal},
        {blob("data:text/html,x"), kExternal},
        {blob("file://"), kExternal},
        {"blob:", kExternal},
        // Local pages are served on one host of their scheme only.
        {blob("shell://evil.example"), kExternal},
        {blob("shell://localhost.example"), kExternal},
        {blob("shell://localhost:8080"), kExternal},
        {blob("shell://user@localhost"), kExternal},
        {blob("shell://127.0.0.1"), kExternal},
        {blob("shell://"), kExternal},
    });
    check("http://127.0.0.1:8080", {
        {blob("http://127.0.0.1:8080"), kAllow},
        {blob("http://127.0.0.1:8081"), kExternal},
        {blob("https://orvane.fr"), kExternal},
        {blob("shell://localhost"), kAllow},
    });
}

TEST(NavigationPolicy, HttpAddressesByOriginSubdomainsAndFurtherHosts) {
    check(kBuiltin, {
        // The workspace origin, exactly.
        {"https://orvane.fr/", kAllow},
        {"https://orvane.fr/dashboard?source=desktop", kAllow},
        {"https://orvane.fr:443/calls", kAllow},
        {"http://orvane.fr/", kExternal},
        {"https://orvane.fr:444/", kExternal},
        // No http host is the shell's: *.localhost names are sites among others.
        {"http://ipc.localhost/x", kExternal},
        {"http://ipc.localhost:47831/", kExternal},
        {"https://ipc.localhost/x", kExternal},
        {"http://shell.localhost/index.html", kExternal},
        {"https://shell.localhost/", kExternal},
        {"http://localhost/", kExternal},
        // Subdomains of the built-in host, https only.
        {"https://app.orvane.fr/", kAllow},
        {"https://a.b.orvane.fr/x", kAllow},
        {"http://app.orvane.fr/", kExternal},
        {"https://evilorvane.fr/", kExternal},
        {"https://orvane.fr.evil.example/", kExternal},
        // The two further hosts: https and exact only.
        {"https://api.brisko.com/v1/x", kAllow},
        {"https://challenges.cloudflare.com/turnstile/v0/api.js", kAllow},
        {"http://api.brisko.com/v1/x", kExternal},
        {"http://challenges.cloudflare.com/", kExternal},
        {"https://x.api.brisko.com/", kExternal},
        {"https://x.challenges.cloudflare.com/", kExternal},
        {"https://brisko.com/", kExternal},
        // Everything else goes to the system's handler.
        {"https://example.com/", kExternal},
        {"http://127.0.0.1:8080/", kExternal},
    });
}

TEST(NavigationPolicy, AnOverriddenOriginMovesTheWorkspaceButNotTheSubdomainRule) {
    constexpr std::string_view kOverride = "http://127.0.0.1:8080";
    check(kOverride, {
        {"http://127.0.0.1:8080/dashboard", kAllow},
        {"http://127.0.0.1:8080/connexion-app?lancer=google", handoff("google")},
        {"http://127.0.0.1:8081/", kExternal},
        {"https://127.0.0.1:8080/", kExternal},
        // The built-in host itself is only a site among others now...
        {"https://orvane.fr/", kExternal},
        {"https://orvane.fr/connexion-app?lancer=google", kExternal},
        // ...while its subdomains stay in the program over https.
        {"https://app.orvane.fr/", kAllow},
        {"http://app.orvane.fr/", kExternal},
    });
    check("https://staging.example.net", {
        {"https://staging.example.net/x", kAllow},
        {"https://staging.example.net/connexion-app?lancer=passkey", handoff("passkey")},
        {"https://app.orvane.fr/", kAllow},
        {"https://x.staging.example.net/", kExternal},
    });
}

}  // namespace
}  // namespace orvane
