// The notification and window commands that the platform provides to pages.

#include <gtest/gtest.h>

#include "platform/testing/fake_desktop_toast.hpp"
#include "platform/testing/grant_everything.hpp"
#include "platform/testing/test_backend.hpp"

namespace orvane::testing {
namespace {


// Grants every scope and records notifications in a fake toast service; window "main" is built in
// SetUp so that commands have a window to act on.
struct PlatformCommands : ::testing::Test {
    std::shared_ptr<TestBackend> backend = std::make_shared<TestBackend>();
    std::shared_ptr<FakeDesktopToast> toast = std::make_shared<FakeDesktopToast>();
    std::optional<App> app;

    void SetUp() override {
        AppBuilder builder(backend, TaskRuntime::create_manual());
        builder.add_service<DesktopToast>(toast);
        ShellContext context;
        context.grants = std::make_shared<GrantEverything>();
        auto built = builder.build(std::move(context));
        ASSERT_TRUE(built);
        app.emplace(std::move(*built));
        ASSERT_TRUE(app->handle().build_window(ShellWindowSpec("main", PageAddress::app("index.html"))));
    }
    Result<Json> call(const std::string& command, const std::string& args) {
        // Unlike the opener fixture, these calls come from an https page origin, and they are
        // expected to succeed there with everything granted.
        auto r = backend->invoke("main", command, args, "https://orvane.fr/dashboard", false);
        return r ? *r : fail("no answer");
    }
};

// Every permission query answers as granted without going to the toast service;
// is_permission_granted answers with a boolean, the other two with the string "granted".
TEST_F(PlatformCommands, PermissionIsGranted) {
    EXPECT_EQ(call("plugin:notification|is_permission_granted", "{}").value(), Json(true));
    EXPECT_EQ(call("plugin:notification|request_permission", "{}").value(), Json("granted"));
    EXPECT_EQ(call("plugin:notification|permission_state", "{}").value(), Json("granted"));
}

TEST_F(PlatformCommands, NotifyShowsThroughTheNotificationService) {
    // "notify" and "show" are expected to behave the same; title, body and sound from `options`
    // must all reach the toast unchanged.
    for (const char* command : {"plugin:notification|notify", "plugin:notification|show"}) {
        toast->shown.clear();
        auto r = call(command, R"({"options":{"title":"Orvane","body":"Nouvel appel","sound":"message-new-instant"}})");
        ASSERT_TRUE(r.has_value()) << command << ": " << r.error().message;
        ASSERT_EQ(toast->shown.size(), 1u);
        EXPECT_EQ(toast->shown[0].title, "Orvane");
        EXPECT_EQ(toast->shown[0].body, "Nouvel appel");
        EXPECT_EQ(toast->shown[0].sound, "message-new-instant");
    }
}

TEST_F(PlatformCommands, NotifyRefusesBadOptionsAndReportsAFailedShow) {
    // Covers a missing `options`, one that is not an object, one with no title, a non-string title
    // and a non-string body. Each error must name `options`, and the toast must not be called for
    // any of them.
    const char* bad[] = {R"({})", R"({"options":"x"})", R"({"options":{}})", R"({"options":{"title":3}})",
                         R"({"options":{"title":"T","body":[]}})"};
    for (const char* args : bad) {
        auto r = call("plugin:notification|notify", args);
        ASSERT_FALSE(r.has_value()) << args;
        EXPECT_NE(r.error().message.find("`options`"), std::string::npos) << r.error().message;
    }
    EXPECT_TRUE(toast->shown.empty());
    // A failing toast's message comes back unchanged as the command's error.
    toast->failure = "no notification service";
    auto r = call("plugin:notification|notify", R"({"options":{"title":"T"}})");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "no notification service");
}

// An integer count shows a badge on the calling window; null or a missing count clears it. A
// string or fractional count is refused with `count` in the message and leaves the window
// untouched. The log is cleared before each case so it holds only that case's effect.
TEST_F(PlatformCommands, BadgeCountGoesToTheCallingWindow) {
    struct Case {
        const char* args;
        const char* effect;  // nullptr: an argument error
    } cases[] = {{R"({"count":3})", "badge 3"},
                 {R"({"count":null})", "badge none"},
                 {R"({})", "badge none"},
                 {R"({"count":"3"})", nullptr},
                 {R"({"count":2.5})", nullptr}};
    for (const auto& c : cases) {
        backend->window("main")->log.clear();
        auto r = call("plugin:window|set_badge_count", c.args);
        if (c.effect) {
            ASSERT_TRUE(r.has_value()) << c.args;
            EXPECT_EQ(backend->window("main")->log, std::vector<std::string>{c.effect}) << c.args;
        } else {
            ASSERT_FALSE(r.has_value()) << c.args;
            EXPECT_NE(r.error().message.find("`count`"), std::string::npos);
            EXPECT_TRUE(backend->window("main")->log.empty());
        }
    }
}

}  // namespace
}  // namespace orvane::testing
