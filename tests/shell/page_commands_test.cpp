// The page commands the program registers against the commands its
// capabilities grant: nothing granted is left unanswered by accident, and
// nothing registered is out of every page's reach.

#include <gtest/gtest.h>

#include <string>

#include "context/builtin_values.hpp"
#include "grants/grant_table.hpp"
#include "grants/permission_manifest.hpp"
#include "shell/app_commands.hpp"
#include "shell_test_app.hpp"

namespace orvane::testing {
namespace {

const GrantTable& granted() {
    static const GrantTable table =
        build_grant_table(build_permission_manifests(), std::string(builtin_values().workspace_origin));
    return table;
}

TEST(PageCommands, EveryGrantedCommandIsRegisteredOrAnsweredNotAvailable) {
    ShellTestApp t;
    t.open_window("main");
    const PageCommandRegistry& commands = t.handle().bridge().commands();
    for (const auto& [name, grants] : granted().allowed) {
        if (commands.contains(name)) continue;
        // The platform's commands this program does not offer get that answer;
        // a program command would get "not found" and is a fault.
        EXPECT_TRUE(name.starts_with("plugin:")) << name << " is granted but not registered";
        auto r = t.call("main", name);
        ASSERT_TRUE(r && !r->has_value()) << name;
        EXPECT_NE(r->error().message.find("is not available in this application"), std::string::npos)
            << name << ": " << r->error().message;
    }
}

TEST(PageCommands, EveryRegisteredCommandIsGrantedToSomePage) {
    ShellTestApp t;
    for (const auto& name : t.handle().bridge().commands().names()) {
        EXPECT_TRUE(granted().allowed.contains(name)) << name << " is registered but no capability grants it";
    }
}

}  // namespace
}  // namespace orvane::testing
