// The compiled-in grant table: its keys and their order, the grants of each
// key, the counts, and the scopes.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "grants/grant_table.hpp"
#include "grants/permission_manifest.hpp"

namespace orvane {
namespace {

constexpr std::string_view kOrigin = ORVANE_TEST_PRODUCTION_ORIGIN;

const GrantTable& table() {
    // The two-argument build resolves the compiled-in capabilities against the manifests. It runs
    // once, and every golden test reads that one table.
    static const GrantTable grants = build_grant_table(build_permission_manifests(), kOrigin);
    return grants;
}

// A grant written as "<window> local" or "<window> <url pattern>".
std::string describe(const CommandGrant& grant) {
    std::string text;
    for (const auto& w : grant.windows) text += w.text() + " ";
    text += grant.context.local() ? "local" : grant.context.remote->text();
    return text;
}

std::vector<std::string> describe_all(const std::vector<CommandGrant>& grants) {
    std::vector<std::string> out;
    for (const auto& g : grants) out.push_back(describe(g));
    return out;
}

// Plain byte order puts the program's own commands, whose first letters come before "p", ahead of
// every "plugin:" key, and puts "set_dock_badge" last. Inside an area, the order runs character by
// character, so "set_as_help_menu_for_nsapp" comes before "set_as_window_menu".
const std::vector<std::string> kGrantKeys = {
    "dismiss_update_pill", "get_pending_update", "install_pending_update", "notify_desktop", "open_app",
    "open_notification_settings", "open_update_notes",
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|register_listener",
    "plugin:app|remove_listener", "plugin:app|shell_version", "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
    "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
    "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
    "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    "plugin:notification|batch", "plugin:notification|cancel", "plugin:notification|check_permissions",
    "plugin:notification|create_channel", "plugin:notification|delete_channel",
    "plugin:notification|get_active", "plugin:notification|get_pending",
    "plugin:notification|is_permission_granted", "plugin:notification|list_channels",
    "plugin:notification|notify", "plugin:notification|permission_state",
    "plugin:notification|register_action_types", "plugin:notification|register_listener",
    "plugin:notification|remove_active", "plugin:notification|remove_listener",
    "plugin:notification|request_permission", "plugin:notification|show",
    "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
    "plugin:path|resolve_external_bin",
    "plugin:resources|close",
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_templated",
    "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu", "plugin:tray|set_native_icon",
    "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_show_menu_on_right_click",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_title", "plugin:tray|set_tooltip",
    "plugin:tray|set_visible", "plugin:tray|show_menu",
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position", "plugin:webview|webview_size",
    "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|current_monitor",
    "plugin:window|cursor_position", "plugin:window|get_all_windows", "plugin:window|inner_position",
    "plugin:window|inner_size", "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top",
    "plugin:window|is_closable", "plugin:window|is_decorated", "plugin:window|is_enabled",
    "plugin:window|is_focused", "plugin:window|is_fullscreen", "plugin:window|is_maximizable",
    "plugin:window|is_maximized", "plugin:window|is_minimizable", "plugin:window|is_minimized",
    "plugin:window|is_resizable", "plugin:window|is_visible", "plugin:window|monitor_from_point",
    "plugin:window|outer_position", "plugin:window|outer_size", "plugin:window|primary_monitor",
    "plugin:window|scale_factor", "plugin:window|scene_identifier", "plugin:window|set_badge_count",
    "plugin:window|theme", "plugin:window|title",
    "set_dock_badge",
};

TEST(GrantTableGolden, HoldsTheHundredAndTwentyFiveKeysInByteOrder) {
    std::vector<std::string> keys;
    // Iterating allowed yields its keys sorted. The 125 keys are the 97 commands of the core
    // areas, the 17 notification commands, set_badge_count, the two opener commands and the
    // program's eight.
    for (const auto& [key, grants] : table().allowed) keys.push_back(key);
    EXPECT_EQ(keys, kGrantKeys);
    EXPECT_EQ(keys.size(), 125u);
}

TEST(GrantTableGolden, EachKeyCarriesTheGrantsOfItsCapabilitiesInOrder) {
    const std::string remote = std::string(kOrigin) + "/*";
    // A core command gets three grants in this order: main local, main remote, then update-pill
    // local.
    const std::vector<std::string> core = {"main local", "main " + remote, "update-pill local"};
    const std::vector<std::string> main_local = {"main local"};
    const std::vector<std::string> main_remote = {"main " + remote};
    const std::vector<std::string> pill_local = {"update-pill local"};
    // Each of the program's own commands has exactly one grant, for one window and one context.
    const std::map<std::string, std::vector<std::string>> own = {
        {"dismiss_update_pill", pill_local}, {"get_pending_update", pill_local},
        {"install_pending_update", pill_local}, {"notify_desktop", main_remote},
        {"open_app", main_local}, {"open_notification_settings", main_remote},
        {"open_update_notes", pill_local}, {"set_dock_badge", main_remote},
    };
    for (const auto& [key, grants] : table().allowed) {
        SCOPED_TRACE(key);
        std::vector<std::string> expected;
        // The order of the checks matters. Own commands are matched first, then notification
        // commands and set_badge_count as main remote, then opener commands as main local. Every
        // other key must be a core command with the three core grants.
        if (auto it = own.find(key); it != own.end()) {
            expected = it->second;
        } else if (key.starts_with("plugin:notification|") || key == "plugin:window|set_badge_count") {
            expected = main_remote;
        } else if (key.starts_with("plugin:opener|")) {
            expected = main_local;
        } else {
            expected = core;
        }
        EXPECT_EQ(describe_all(grants), expected);
        // No grant in the real table uses web views or a command scope, and each names exactly one
        // window.
        for (const auto& g : grants) {
            EXPECT_EQ(g.windows.size(), 1u);
            EXPECT_TRUE(g.webviews.empty());
            EXPECT_FALSE(g.scope.has_value());
        }
    }
}

TEST(GrantTableGolden, CountsGrantsPerWindowAndContext) {
    // The counts are worked from the key groups. The total of 319 is 97×3 for core, plus 18 main
    // remote, plus 2 opener, plus 8 own. "main" gets 97×2+18+2+4 = 218 and the pill gets 97+4 =
    // 101. Remote is 97+18+3 = 118, which leaves 201 local.
    std::size_t total = 0, main = 0, pill = 0, remote = 0, local = 0;
    for (const auto& [key, grants] : table().allowed) {
        // Any window other than "main" is counted as the pill, which holds because the golden
        // table names only those two windows.
        for (const auto& g : grants) {
            ++total;
            (g.windows.at(0).text() == "main" ? main : pill) += 1;
            (g.context.local() ? local : remote) += 1;
        }
    }
    EXPECT_EQ(total, 319u);
    EXPECT_EQ(main, 218u);
    EXPECT_EQ(pill, 101u);
    EXPECT_EQ(remote, 118u);
    EXPECT_EQ(local, 201u);
}

TEST(GrantTableGolden, HasNoDenialsNoCommandScopesAndOnlyTheOpenerScope) {
    // The opener's four URL entries are the only scope anywhere in the table. Nothing is denied,
    // and no command carries its own scope.
    EXPECT_TRUE(table().own_commands_checked);
    EXPECT_TRUE(table().denied.empty());
    EXPECT_TRUE(table().command_scopes.empty());
    ASSERT_EQ(table().global_scopes.size(), 1u);
    const auto& opener = table().global_scopes.at("opener");
    const std::vector<nlohmann::json> expected = {
        {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
    EXPECT_EQ(opener.allowed, expected);
    EXPECT_TRUE(opener.denied.empty());
}

TEST(GrantTableGolden, RemotePatternIsTheBuiltInOriginFollowedBySlashStar) {
    // notify_desktop has a single main-remote grant, so its first grant shows the expanded remote
    // pattern.
    const auto& grant = table().allowed.at("notify_desktop").at(0);
    ASSERT_FALSE(grant.context.local());
    EXPECT_EQ(grant.context.remote->text(), std::string(kOrigin) + "/*");
    EXPECT_EQ(grant.context.remote->text().size(), 19u);
}

TEST(GrantTableGolden, OriginIsAParameterOfTheBuild) {
    // A loopback origin with a port yields the same 125 keys. Its remote patterns carry that
    // origin, port included.
    const auto loopback = build_grant_table(build_permission_manifests(), "http://127.0.0.1:47831");
    EXPECT_EQ(loopback.allowed.size(), 125u);
    EXPECT_EQ(loopback.allowed.at("set_dock_badge").at(0).context.remote->text(), "http://127.0.0.1:47831/*");
}

}  // namespace
}  // namespace orvane
