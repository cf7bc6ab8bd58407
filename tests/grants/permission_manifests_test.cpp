// The compiled-in manifest table: keys, counts, the program's own manifest and
// the shapes every permission must have.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "grants/permission_manifest.hpp"

namespace orvane {
namespace {

const PermissionManifestTable& manifests() {
    // The manifests are built once, and every test in this file reads that one table.
    static const PermissionManifestTable table = build_permission_manifests();
    return table;
}

std::vector<std::string> keys_of(const PermissionManifestTable& table) {
    // The key order comes from the table's own iteration, so the order tests check the table's
    // ordering and not a sort done here.
    std::vector<std::string> keys;
    for (const auto& [key, manifest] : table) keys.push_back(key);
    return keys;
}

TEST(PermissionManifests, SeventeenKeysInByteOrder) {
    // "__app-acl__" sorts first because "_" comes before the lowercase letters. "core" comes
    // before "core:app" as its prefix. There are 17 keys: the program's manifest plus 16 platform
    // ones.
    const std::vector<std::string> expected = {
        "__app-acl__", "core",      "core:app",  "core:event",      "core:image",   "core:menu",
        "core:path",   "core:resources", "core:tray", "core:webview", "core:window",  "deep-link",
        "global-shortcut", "notification", "opener", "updater",     "window-state",
    };
    EXPECT_EQ(keys_of(manifests()), expected);
}

TEST(PermissionManifests, AppManifestHoldsSixteenPermissionsAndNoDefaultSet) {
    struct Row {
        std::string identifier;
        std::vector<std::string> allowed;
        std::vector<std::string> denied;
    };
    // The eight own commands each have an allow and a deny twin, making 16. All "allow-"
    // identifiers sort before every "deny-" one.
    const std::vector<Row> expected = {
        {"allow-dismiss-update-pill", {"dismiss_update_pill"}, {}},
        {"allow-get-pending-update", {"get_pending_update"}, {}},
        {"allow-install-pending-update", {"install_pending_update"}, {}},
        {"allow-notify-desktop", {"notify_desktop"}, {}},
        {"allow-open-app", {"open_app"}, {}},
        {"allow-open-notification-settings", {"open_notification_settings"}, {}},
        {"allow-open-update-notes", {"open_update_notes"}, {}},
        {"allow-set-dock-badge", {"set_dock_badge"}, {}},
        {"deny-dismiss-update-pill", {}, {"dismiss_update_pill"}},
        {"deny-get-pending-update", {}, {"get_pending_update"}},
        {"deny-install-pending-update", {}, {"install_pending_update"}},
        {"deny-notify-desktop", {}, {"notify_desktop"}},
        {"deny-open-app", {}, {"open_app"}},
        {"deny-open-notification-settings", {}, {"open_notification_settings"}},
        {"deny-open-update-notes", {}, {"open_update_notes"}},
        {"deny-set-dock-badge", {}, {"set_dock_badge"}},
    };
    const auto& app = manifests().at(std::string(kAppManifestKey));
    EXPECT_FALSE(app.default_set.has_value());
    ASSERT_EQ(app.permissions.size(), expected.size());
    // The iterator walks the permissions map in step with the expected rows. The size assertion
    // above guarantees it never runs past the end.
    auto it = app.permissions.begin();
    for (const auto& row : expected) {
        SCOPED_TRACE(row.identifier);
        EXPECT_EQ(it->first, row.identifier);
        EXPECT_EQ(it->second.identifier, row.identifier);
        EXPECT_EQ(it->second.allowed_commands, row.allowed);
        EXPECT_EQ(it->second.denied_commands, row.denied);
        EXPECT_FALSE(it->second.scope_allow.has_value());
        EXPECT_FALSE(it->second.scope_deny.has_value());
        ++it;
    }
}

TEST(PermissionManifests, PlatformManifestsHaveTheirCountsAndDefaultSets) {
    struct Row {
        std::string key;
        std::size_t permissions;
        std::size_t default_members;
    };
    // "core" has no permissions of its own, only a set of nine members. global-shortcut's set is
    // empty. Their permission counts sum to 417, and with the program's 16 that makes the 433
    // counted below.
    const std::vector<Row> expected = {
        {"core", 0, 9},          {"core:app", 36, 8},     {"core:event", 8, 4},       {"core:image", 10, 5},
        {"core:menu", 44, 22},   {"core:path", 18, 9},    {"core:resources", 2, 1},   {"core:tray", 32, 16},
        {"core:webview", 36, 4}, {"core:window", 158, 28}, {"deep-link", 8, 1},       {"global-shortcut", 10, 0},
        {"notification", 34, 17}, {"opener", 7, 3},       {"updater", 8, 4},          {"window-state", 6, 3},
    };
    for (const auto& row : expected) {
        SCOPED_TRACE(row.key);
        const auto& manifest = manifests().at(row.key);
        EXPECT_EQ(manifest.permissions.size(), row.permissions);
        // Every platform manifest must have a set called "default", even one with no members.
        ASSERT_TRUE(manifest.default_set.has_value());
        EXPECT_EQ(manifest.default_set->identifier, "default");
        EXPECT_EQ(manifest.default_set->members.size(), row.default_members);
    }
}

TEST(PermissionManifests, CoreDefaultSetNamesEachAreaDefault) {
    // Each member uses the full three-part form, so it splits into the area's key and "default".
    const std::vector<std::string> expected = {
        "core:app:default",       "core:event:default", "core:image:default",   "core:menu:default",
        "core:path:default",      "core:resources:default", "core:tray:default", "core:webview:default",
        "core:window:default",
    };
    EXPECT_EQ(manifests().at("core").default_set->members, expected);
}

// Every permission but the opener's scope-only one allows or denies exactly
// one command of its manifest, named after it; every command has both twins.
TEST(PermissionManifests, EveryCommandHasAnAllowAndADenyTwin) {
    // The 433 permissions are one scope-only permission plus 216 commands with two twins each: 1 +
    // 216×2 = 433.
    std::size_t total = 0;
    std::size_t commands = 0;
    std::size_t scope_only = 0;
    for (const auto& [key, manifest] : manifests()) {
        SCOPED_TRACE(key);
        std::set<std::string> allowed, denied;
        for (const auto& [id, p] : manifest.permissions) {
            ++total;
            // A permission with no command at all is allowed only in the opener's manifest, and
            // the twin check below skips it.
            if (p.allowed_commands.empty() && p.denied_commands.empty()) {
                ++scope_only;
                EXPECT_EQ(key, "opener");
                continue;
            }
            // One command in total, across the allow and deny lists together.
            ASSERT_EQ(p.allowed_commands.size() + p.denied_commands.size(), 1u) << id;
            EXPECT_FALSE(p.scope_allow.has_value()) << id;
            const bool allow = !p.allowed_commands.empty();
            std::string dashed = allow ? p.allowed_commands[0] : p.denied_commands[0];
            // The command's name is turned to dashed form, for example "set_badge_count" gives
            // "allow-set-badge-count".
            for (auto& ch : dashed) ch = ch == '_' ? '-' : ch;
            EXPECT_EQ(id, (allow ? "allow-" : "deny-") + dashed);
            (allow ? allowed : denied).insert(allow ? p.allowed_commands[0] : p.denied_commands[0]);
        }
        // A command that has an allow must also have a deny in the same manifest, and the reverse.
        EXPECT_EQ(allowed, denied);
        commands += allowed.size();
    }
    EXPECT_EQ(total, 433u);
    EXPECT_EQ(commands, 216u);
    EXPECT_EQ(scope_only, 1u);
}

TEST(PermissionManifests, OpenerScopeOnlyPermissionCarriesFourUrlEntries) {
    const auto& opener = manifests().at("opener");
    const auto& members = opener.default_set->members;
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0], "allow-open-url");
    EXPECT_EQ(members[1], "allow-reveal-item-in-dir");
    // The scope-only permission is found as the third member of the opener's default set rather
    // than by a fixed identifier.
    const auto& scope_only = opener.permissions.at(members[2]);
    EXPECT_TRUE(scope_only.allowed_commands.empty());
    EXPECT_TRUE(scope_only.denied_commands.empty());
    ASSERT_TRUE(scope_only.scope_allow.has_value());
    const std::vector<nlohmann::json> expected = {
        {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
    EXPECT_EQ(*scope_only.scope_allow, expected);
    EXPECT_FALSE(scope_only.scope_deny.has_value());
}

TEST(PermissionReferences, SplitAtTheLastColon) {
    struct Case {
        std::string reference;
        std::string bare_key;
        std::string key;
        std::string identifier;
    };
    // The reference is split at its last colon, so "core:path:default" gives key "core:path". A
    // reference with no colon keeps its whole text as the identifier and takes the supplied key.
    // That key is the program's manifest at the capability level, or the enclosing manifest, like
    // "opener", for members of a set.
    const std::vector<Case> cases = {
        {"core:path:default", "__app-acl__", "core:path", "default"},
        {"core:window:allow-set-badge-count", "__app-acl__", "core:window", "allow-set-badge-count"},
        {"core:default", "__app-acl__", "core", "default"},
        {"opener:default", "__app-acl__", "opener", "default"},
        {"allow-open-app", "__app-acl__", "__app-acl__", "allow-open-app"},
        {"allow-open-url", "opener", "opener", "allow-open-url"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        const auto ref = parse_permission_reference(c.reference, c.bare_key);
        EXPECT_EQ(ref.manifest_key, c.key);
        EXPECT_EQ(ref.identifier, c.identifier);
    }
}

TEST(PermissionReferences, GrantKeysTakeTheBridgeForms) {
    // The program's own commands keep their bare names. A "core:" key loses that prefix and
    // becomes "plugin:<area>|<command>". Any other manifest key is used whole, hyphen included.
    EXPECT_EQ(grant_key("__app-acl__", "open_app"), "open_app");
    EXPECT_EQ(grant_key("core:window", "set_badge_count"), "plugin:window|set_badge_count");
    EXPECT_EQ(grant_key("core:app", "bundle_type"), "plugin:app|bundle_type");
    EXPECT_EQ(grant_key("notification", "notify"), "plugin:notification|notify");
    EXPECT_EQ(grant_key("window-state", "restore_state"), "plugin:window-state|restore_state");
}

}  // namespace
}  // namespace orvane
