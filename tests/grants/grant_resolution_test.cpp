// Resolution of capabilities into grants by the reference rules, on the
// compiled-in manifests and on small hand-made ones.

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "grants/grant_table.hpp"
#include "grants/permission_manifest.hpp"

namespace orvane {
namespace {

constexpr std::string_view kOrigin = "https://orvane.fr";

// Only the keys of allowed are gathered. The grants under them and the denials are dropped, so
// these tests compare which commands are reachable, not by whom.
std::set<std::string> granted_keys(const GrantTable& table) {
    std::set<std::string> keys;
    for (const auto& [key, grants] : table.allowed) keys.insert(key);
    return keys;
}

// Wraps the references in one capability "c" for window "main". Its true flag makes its grants
// local, as the ordering test shows for the capability that sets it.
GrantTable resolve(const PermissionManifestTable& manifests, std::vector<std::string> permissions) {
    const std::vector<Capability> capabilities = {{"c", {"main"}, {}, true, {}, std::move(permissions)}};
    return build_grant_table(manifests, capabilities, kOrigin);
}

// The real manifests are built once, on first use, and the resolution tests share that one table.
const PermissionManifestTable& real() {
    static const PermissionManifestTable table = build_permission_manifests();
    return table;
}

TEST(GrantResolution, CoreDefaultReachesNinetySevenCommandsThroughTheAreaSets) {
    // "core:default" names the nine area default sets, which together reach 97 commands. All of
    // them take the "plugin:" form. The window area's default set does not include close.
    const auto keys = granted_keys(resolve(real(), {"core:default"}));
    EXPECT_EQ(keys.size(), 97u);
    for (const auto& key : keys) EXPECT_TRUE(key.starts_with("plugin:")) << key;
    EXPECT_TRUE(keys.contains("plugin:path|resolve_directory"));
    EXPECT_FALSE(keys.contains("plugin:window|close"));
}

TEST(GrantResolution, AreaDefaultIsTheSetOfThatArea) {
    // The path area's default set has nine members. Each allows one path command, so nine keys,
    // all under "plugin:path|".
    const auto keys = granted_keys(resolve(real(), {"core:path:default"}));
    EXPECT_EQ(keys.size(), 9u);
    for (const auto& key : keys) EXPECT_TRUE(key.starts_with("plugin:path|")) << key;
}

TEST(GrantResolution, GlobalShortcutDefaultSetGrantsNothing) {
    // This manifest has a default set with no members, so it yields neither commands nor scopes,
    // and still resolves without an error.
    const auto table = resolve(real(), {"global-shortcut:default"});
    EXPECT_TRUE(table.allowed.empty());
    EXPECT_TRUE(table.global_scopes.empty());
}

TEST(GrantResolution, OpenerDefaultGivesTwoCommandsAndTheUrlScopeButNotOpenPath) {
    // The opener's default set has three members: two command allows and one scope-only
    // permission. That last one adds its four URL entries under the "opener" global scope and no
    // command key. open_path is not a member.
    const auto table = resolve(real(), {"opener:default"});
    EXPECT_EQ(granted_keys(table), (std::set<std::string>{"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir"}));
    ASSERT_TRUE(table.global_scopes.contains("opener"));
    EXPECT_EQ(table.global_scopes.at("opener").allowed.size(), 4u);
}

TEST(GrantResolution, DenyPermissionAddsADenialAndAllowsNothing) {
    // The bare reference resolves in the program's own manifest. A deny adds one entry, under the
    // grant key "open_app", and adds nothing to allowed.
    const auto table = resolve(real(), {"deny-open-app"});
    EXPECT_TRUE(table.allowed.empty());
    ASSERT_TRUE(table.denied.contains("open_app"));
    EXPECT_EQ(table.denied.at("open_app").size(), 1u);
}

// A hand-made pair of manifests in which the same identifier exists in both,
// to tell which one a bare reference names.
PermissionManifestTable twin_manifests() {
    // "svc" repeats the program's "allow-open-app" identifier. "loop" has a default set that names
    // itself, and "bare" has no default set. The fault cases below rely on both.
    PermissionManifestTable table;
    // Adds the allow and deny twins of one command, with the command's name in dashed form, as in
    // the real manifests.
    auto add_command = [](PermissionManifest& m, const std::string& command, const std::string& dashed) {
        m.permissions["allow-" + dashed] = Permission{"allow-" + dashed, {command}, {}, std::nullopt, std::nullopt};
        m.permissions["deny-" + dashed] = Permission{"deny-" + dashed, {}, {command}, std::nullopt, std::nullopt};
    };
    PermissionManifest app;
    add_command(app, "open_app", "open-app");
    table.emplace(std::string(kAppManifestKey), std::move(app));

    PermissionManifest svc;
    add_command(svc, "open_app", "open-app");
    add_command(svc, "ping", "ping");
    // The members are bare identifiers. The first is also defined in the program's own manifest,
    // and the next tests show which one resolution picks.
    svc.default_set = PermissionSet{"default", {"allow-open-app", "allow-ping"}};
    table.emplace("svc", std::move(svc));

    PermissionManifest loop;
    // The set references itself, so resolution must detect the cycle and throw rather than
    // recurse.
    loop.default_set = PermissionSet{"default", {"loop:default"}};
    table.emplace("loop", std::move(loop));

    // It has no default set, so "bare:default" must be refused.
    table.emplace("bare", PermissionManifest{});
    return table;
}

TEST(GrantResolution, BareMemberOfASetNamesItsOwnManifest) {
    // Bare members inside svc's set resolve in svc. The keys are "plugin:svc|…", not the program's
    // "open_app".
    EXPECT_EQ(granted_keys(resolve(twin_manifests(), {"svc:default"})),
              (std::set<std::string>{"plugin:svc|open_app", "plugin:svc|ping"}));
}

TEST(GrantResolution, BareReferenceOfACapabilityNamesTheProgramsManifest) {
    // At the capability level a bare reference resolves in the program's manifest. Its grant key
    // is the plain command name.
    EXPECT_EQ(granted_keys(resolve(twin_manifests(), {"allow-open-app"})), (std::set<std::string>{"open_app"}));
}

TEST(GrantResolution, GrantsOfOneCommandFollowTheCapabilityOrder) {
    // The grants for one key keep the capability order, not the order of window names, so "b"
    // comes before "a". The remote capability gets the origin's pattern, and the third carries its
    // web-view pattern.
    const std::vector<Capability> capabilities = {
        {"first", {"b"}, {}, true, {}, {"allow-open-app"}},
        {"second", {"a"}, {}, false, {"{builtin-origin}/*"}, {"allow-open-app"}},
        {"third", {"c"}, {"wv"}, true, {}, {"allow-open-app"}},
    };
    const auto table = build_grant_table(twin_manifests(), capabilities, kOrigin);
    const auto& grants = table.allowed.at("open_app");
    ASSERT_EQ(grants.size(), 3u);
    EXPECT_EQ(grants[0].windows.at(0).text(), "b");
    EXPECT_TRUE(grants[0].context.local());
    EXPECT_EQ(grants[1].windows.at(0).text(), "a");
    EXPECT_EQ(grants[1].context.remote->text(), "https://orvane.fr/*");
    EXPECT_EQ(grants[2].webviews.at(0).text(), "wv");
}

TEST(GrantResolution, FaultsOfTheDeclarationsThrow) {
    struct Case {
        const char* what;
        Capability capability;
        std::string origin;
    };
    // "allow-ping" exists only in svc, so as a bare capability reference it is unknown. The origin
    // cases use a remote capability, so the origin is used to build its pattern. An origin that is
    // not a URL, has a path or is not http(s) throws.
    const std::vector<Case> cases = {
        {"unknown manifest", {"c", {"main"}, {}, true, {}, {"nowhere:default"}}, "https://orvane.fr"},
        {"unknown permission", {"c", {"main"}, {}, true, {}, {"svc:allow-nothing"}}, "https://orvane.fr"},
        {"unknown bare permission", {"c", {"main"}, {}, true, {}, {"allow-ping"}}, "https://orvane.fr"},
        {"no default set", {"c", {"main"}, {}, true, {}, {"bare:default"}}, "https://orvane.fr"},
        {"set that names itself", {"c", {"main"}, {}, true, {}, {"loop:default"}}, "https://orvane.fr"},
        {"window pattern", {"c", {"main["}, {}, true, {}, {"allow-open-app"}}, "https://orvane.fr"},
        {"web-view pattern", {"c", {"main"}, {"[z-a]"}, true, {}, {"allow-open-app"}}, "https://orvane.fr"},
        {"origin not a URL", {"c", {"main"}, {}, false, {"{builtin-origin}/*"}, {"allow-open-app"}}, "orvane.fr"},
        {"origin with a path", {"c", {"main"}, {}, false, {"{builtin-origin}/*"}, {"allow-open-app"}},
         "https://orvane.fr/app"},
        {"origin not http", {"c", {"main"}, {}, false, {"{builtin-origin}/*"}, {"allow-open-app"}}, "ftp://orvane.fr"},
    };
    // Fresh manifests are built for each case, and SCOPED_TRACE labels which declaration failed to
    // throw.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Capability> capabilities = {c.capability};
        EXPECT_THROW(build_grant_table(twin_manifests(), capabilities, c.origin), std::runtime_error);
    }
}

}  // namespace
}  // namespace orvane
