// Who may call what: the compiled-in grants checked for each kind of caller.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "grants/grant_table_check.hpp"
#include "grants/grant_check.hpp"
#include "grants/grant_table.hpp"
#include "grants/permission_manifest.hpp"
#include "platform/url/url.hpp"

namespace orvane {
namespace {

constexpr std::string_view kOrigin = ORVANE_TEST_PRODUCTION_ORIGIN;  // https://<host>
// A loopback origin with an explicit port, used for a second table built apart from the production
// one.
constexpr std::string_view kLoopbackOrigin = "http://127.0.0.1:47831";

std::string host_of(std::string_view origin) { return std::string(origin.substr(origin.find("://") + 3)); }

CommandCaller local_page(std::string window, std::string page) {
    return {window, window, true, "shell://localhost/" + page};
}
// Remote pages carry the URL exactly as given; the check parses it.
CommandCaller remote_page(std::string window, std::string url) { return {window, window, false, std::move(url)}; }

struct Column {
    const char* name;
    CommandCaller caller;
};

// The order must match the characters of each Row's expected string, so adding a column means
// extending every row. Besides the production origin, the columns cover another host, a subdomain,
// plain http, another port, the pill, a popup, and the window label "Main" in another case.
const std::vector<Column>& columns() {
    static const std::vector<Column> cols = {
        {"main local", local_page("main", "index.html")},
        {"main remote", remote_page("main", std::string(kOrigin) + "/dashboard?source=desktop")},
        {"main override", remote_page("main", "https://staging.example.com/dashboard?source=desktop")},
        {"main subdomain", remote_page("main", "https://app." + host_of(kOrigin) + "/dashboard")},
        {"main http", remote_page("main", "http://" + host_of(kOrigin) + "/dashboard")},
        {"main port", remote_page("main", std::string(kOrigin) + ":8443/dashboard")},
        {"pill local", local_page("update-pill", "update-pill.html")},
        {"popup remote", remote_page("page-1", std::string(kOrigin) + "/export")},
        {"popup local", local_page("page-1", "index.html")},
        {"Main local", local_page("Main", "index.html")},
        {"Main remote", remote_page("Main", std::string(kOrigin) + "/dashboard")},
    };
    return cols;
}

// One character per column of columns(): P passes, R is refused.
struct Row {
    const char* key;
    const char* expected;
};

// Example: "notify_desktop" with "RPRRRRRRRRR" passes only at index 1, "main remote".
const Row kDecisions[] = {
    //                                          main: loc rem ovr sub http port | pill | page-1 r/l | Main l/r
    {"open_app",                                 "PRRRRRRRRRR"},
    {"notify_desktop",                           "RPRRRRRRRRR"},
    {"set_dock_badge",                           "RPRRRRRRRRR"},
    {"open_notification_settings",               "RPRRRRRRRRR"},
    {"get_pending_update",                       "RRRRRRPRRRR"},
    {"dismiss_update_pill",                      "RRRRRRPRRRR"},
    {"install_pending_update",                   "RRRRRRPRRRR"},
    {"open_update_notes",                        "RRRRRRPRRRR"},
    {"plugin:window|inner_size",                 "PPRRRRPRRRR"},
    {"plugin:window|title",                      "PPRRRRPRRRR"},
    {"plugin:app|shell_version",                 "PPRRRRPRRRR"},
    {"plugin:opener|open_url",                   "PRRRRRRRRRR"},
    {"plugin:opener|reveal_item_in_dir",         "PRRRRRRRRRR"},
    {"plugin:opener|open_path",                  "RRRRRRRRRRR"},
    {"plugin:window|set_badge_count",            "RPRRRRRRRRR"},
    {"plugin:notification|request_permission",   "RPRRRRRRRRR"},
    {"plugin:notification|notify",               "RPRRRRRRRRR"},
    {"plugin:deep-link|get_current",             "RRRRRRRRRRR"},
    {"plugin:updater|download_and_install",      "RRRRRRRRRRR"},
    {"plugin:window-state|save_window_state",    "RRRRRRRRRRR"},
    {"plugin:global-shortcut|register",          "RRRRRRRRRRR"},
    {"plugin:window|close",                      "RRRRRRRRRRR"},
    {"plugin:webview|clear_all_browsing_data",   "RRRRRRRRRRR"},
    {"plugin:app|exit",                          "RRRRRRRRRRR"},
    {"launch_missiles",                          "RRRRRRRRRRR"},
    {"Open_app",                                 "RRRRRRRRRRR"},
};

// Shared by the tests, built once from the compiled-in manifests.
const GrantTable& table() {
    static const GrantTable grants = build_grant_table(build_permission_manifests(), kOrigin);
    return grants;
}

TEST(GrantDecisions, EachCommandPassesOnlyForItsCallers) {
    for (const auto& row : kDecisions) {
        // Guards the row length so that row.expected[i] below stays in range.
        ASSERT_EQ(std::string_view(row.expected).size(), columns().size()) << row.key;
        for (std::size_t i = 0; i < columns().size(); ++i) {
            // Any character other than 'P' counts as refused.
            const bool expected = row.expected[i] == 'P';
            EXPECT_EQ(check_grant(table(), row.key, columns()[i].caller).passed, expected)
                << row.key << " from " << columns()[i].name;
        }
    }
}

TEST(GrantDecisions, PassKeepsTheMatchingGrantsOnly) {
    // A pass returns the grants that matched; each of these callers matches exactly one.
    const auto local = check_grant(table(), "plugin:window|inner_size", local_page("main", "index.html"));
    ASSERT_EQ(local.kept.size(), 1u);
    EXPECT_TRUE(local.kept[0]->context.local());
    // The kept grant's first window entry is "main".
    EXPECT_EQ(local.kept[0]->windows.at(0).text(), "main");

    const auto remote =
        check_grant(table(), "plugin:window|inner_size", remote_page("main", std::string(kOrigin) + "/"));
    ASSERT_EQ(remote.kept.size(), 1u);
    EXPECT_FALSE(remote.kept[0]->context.local());

    // A refused command keeps no grants.
    EXPECT_TRUE(check_grant(table(), "open_app", remote_page("main", std::string(kOrigin) + "/")).kept.empty());
}

// The page URL as the engine might hand it: a page is judged by its parsed
// scheme, host and port, and a URL that does not parse matches nothing.
TEST(GrantDecisions, RemotePagesAreJudgedByTheirParsedOrigin) {
    const std::string host = host_of(kOrigin);
    const struct {
        std::string url;
        bool passes;
    } cases[] = {
        {"https://" + host + ":443/dashboard", true},
        {"https://" + host, true},
        {"https://" + host + "/a?b=c#d", true},
        {"HTTPS://" + std::string(host) + "/", true},
        {"https://" + host + "./", false},
        {"https://" + host + ".evil.example/", false},
        {"https://evil.example/" + host, false},
        {"https://" + host + "@evil.example/", false},
        {"https://" + host + ":8443", false},
        {"wss://" + host + "/", false},
        {"not a url", false},
        {"", false},
    };
    // An explicit :443 on https and an upper-case scheme pass because the parsed origin is the
    // same. A trailing-dot host, a longer host, the host in the path or userinfo, another port,
    // wss and strings that do not parse are all refused.
    for (const auto& c : cases) {
        EXPECT_EQ(check_grant(table(), "notify_desktop", remote_page("main", c.url)).passed, c.passes) << c.url;
    }
}

TEST(GrantDecisions, LoopbackVariantMatchesSchemeHostAndPortOfItsOrigin) {
    // Built for the loopback origin and not cached, unlike table().
    const auto loopback = build_grant_table(build_permission_manifests(), kLoopbackOrigin);
    const struct {
        std::string url;
        bool passes;
    } cases[] = {
        {"http://127.0.0.1:47831/dashboard?source=desktop", true},
        {"http://127.0.0.1:47831", true},
        {"http://127.0.0.1:47832/dashboard", false},
        {"http://127.0.0.1/dashboard", false},
        {"https://127.0.0.1:47831/dashboard", false},
        {"http://localhost:47831/dashboard", false},
        {std::string(kOrigin) + "/dashboard", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_grant(loopback, "set_dock_badge", remote_page("main", c.url)).passed, c.passes) << c.url;
    }
    // Local pages pass whatever origin the table was built for.
    EXPECT_TRUE(check_grant(loopback, "open_app", local_page("main", "index.html")).passed);
}

// Hand-made tables for the parts of the check that the compiled-in one does
// not exercise: denials, web-view patterns and unchecked own commands.
PermissionManifestTable small_manifests() {
    // The kAppManifestKey entry holds the app's own commands, such as "go". The "svc" entry is
    // reached as "plugin:svc|ping".
    PermissionManifestTable table;
    PermissionManifest app;
    // The fields in order are name, allowed commands and denied commands, followed by two unset
    // optionals.
    app.permissions["allow-go"] = Permission{"allow-go", {"go"}, {}, std::nullopt, std::nullopt};
    app.permissions["deny-go"] = Permission{"deny-go", {}, {"go"}, std::nullopt, std::nullopt};
    table.emplace(std::string(kAppManifestKey), std::move(app));
    PermissionManifest svc;
    svc.permissions["allow-ping"] = Permission{"allow-ping", {"ping"}, {}, std::nullopt, std::nullopt};
    table.emplace("svc", std::move(svc));
    return table;
}

TEST(GrantCheck, ADenialWinsOverAGrant) {
    // The first capability grants "go" to every window; the second denies it to windows matching
    // page-*.
    const std::vector<Capability> capabilities = {
        {"all", {"*"}, {}, true, {}, {"allow-go"}},
        {"no-popups", {"page-*"}, {}, true, {}, {"deny-go"}},
    };
    const auto grants = build_grant_table(small_manifests(), capabilities, "https://orvane.fr");
    EXPECT_TRUE(check_grant(grants, "go", local_page("main", "index.html")).passed);
    // page-3 matches both capabilities, and the denial decides.
    EXPECT_FALSE(check_grant(grants, "go", local_page("page-3", "index.html")).passed);
}

TEST(GrantCheck, AWebViewPatternGrantsWhateverTheWindow) {
    // The capability matches the window "main" or any web view matching "embedded-?".
    const std::vector<Capability> capabilities = {{"wv", {"main"}, {"embedded-?"}, true, {}, {"allow-go"}}};
    const auto grants = build_grant_table(small_manifests(), capabilities, "https://orvane.fr");
    EXPECT_TRUE(check_grant(grants, "go", {"other", "embedded-1", true, ""}).passed);
    EXPECT_TRUE(check_grant(grants, "go", {"main", "x", true, ""}).passed);
    // "?" stands for exactly one character, so "embedded-12" does not match and "other" is not
    // "main".
    EXPECT_FALSE(check_grant(grants, "go", {"other", "embedded-12", true, ""}).passed);
}

TEST(GrantCheck, UncheckedOwnCommandsPassFromLocalPagesOnly) {
    // With no capabilities, nothing is granted.
    auto grants = build_grant_table(small_manifests(), std::vector<Capability>{}, "https://orvane.fr");
    EXPECT_FALSE(check_grant(grants, "go", local_page("page-1", "index.html")).passed);
    // With the check off, own commands pass without a grant, but only from local pages. Plugin
    // commands still need a grant.
    grants.own_commands_checked = false;
    EXPECT_TRUE(check_grant(grants, "go", local_page("page-1", "index.html")).passed);
    EXPECT_FALSE(check_grant(grants, "go", remote_page("page-1", "https://orvane.fr/")).passed);
    EXPECT_FALSE(check_grant(grants, "plugin:svc|ping", local_page("page-1", "index.html")).passed);
}

TEST(GrantTableCheck, AnswersTheBridgeFromTheTables) {
    // The manifests are built twice: one set goes to the check object, the other is consumed in
    // building the table.
    const GrantTableCheck grant_check(build_permission_manifests(), build_grant_table(build_permission_manifests(), kOrigin));
    EXPECT_TRUE(grant_check.allows("open_app", local_page("main", "index.html")));
    EXPECT_FALSE(grant_check.allows("open_app", local_page("update-pill", "update-pill.html")));
    // The compiled-in table holds 17 manifests.
    EXPECT_EQ(grant_check.manifests().size(), 17u);

    // The opener plugin's global scope, compared as a list in this order.
    const std::vector<nlohmann::json> opener = {
        {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
    EXPECT_EQ(grant_check.global_scope_allowed("opener"), opener);
    // Empty for the app's own manifest key and for notification.
    EXPECT_TRUE(grant_check.global_scope_allowed("__app-acl__").empty());
    EXPECT_TRUE(grant_check.global_scope_allowed("notification").empty());
}

// What the bridge's page side lets through per window: a page of any other
// origin can hold no grant there, so its calls are refused in the page.
TEST(GrantTableCheck, TellsWhichOriginsCanHoldAGrantInEachWindow) {
    const GrantTableCheck authorizer(build_permission_manifests(), build_grant_table(build_permission_manifests(), kOrigin));
    struct Case {
        const char* window;
        std::vector<std::string> origins;
    } cases[] = {
        {"main", {std::string(kOrigin), "shell://localhost"}},
        {"update-pill", {"shell://localhost"}},
        {"page-1", {}},
    };
    for (const auto& c : cases) {
        // Returns an optional; a window with no grants gives an empty list rather than nullopt, as
        // page-1 shows.
        auto origins = authorizer.grantable_origins(c.window);
        ASSERT_TRUE(origins) << c.window;
        EXPECT_EQ(*origins, c.origins) << c.window;
        // Consistent with the check itself: a caller of another origin passes nothing.
        for (const auto& column : columns()) {
            if (column.caller.window_label != c.window) continue;
            // All local callers share one origin. Remote URLs are parsed, and every URL in
            // columns() parses, so the dereference holds.
            const auto origin = column.caller.local ? std::string("shell://localhost") : Url::parse(column.caller.url)->origin();
            // Only callers of an unlisted origin are checked; callers of a listed origin may pass
            // or not.
            if (std::find(c.origins.begin(), c.origins.end(), origin) != c.origins.end()) continue;
            EXPECT_FALSE(authorizer.allows("open_app", column.caller)) << column.name;
            EXPECT_FALSE(authorizer.allows("notify_desktop", column.caller)) << column.name;
        }
    }
}

}  // namespace
}  // namespace orvane
