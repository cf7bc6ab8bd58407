// The whole start-up on the test backend: services in their order with their
// settings, the setup step, and the handlers it wires (shortcut, second launch).

#include <gtest/gtest.h>

#include "shell/run_desktop_app.hpp"
#include "platform/services/configured_deep_link_router.hpp"
#include "platform/services/file_window_geometry_store.hpp"
#include "platform/testing/fake_desktop_toast.hpp"
#include "platform/testing/fake_external_opener.hpp"
#include "platform/testing/fake_hotkey_registry.hpp"
#include "platform/testing/fake_known_folders.hpp"
#include "platform/testing/fake_single_instance_guard.hpp"
#include "platform/testing/test_backend.hpp"
#include "updater/pending/pending_update_state.hpp"

namespace orvane::testing {
namespace {

// Runs a test's steps inside the event loop, after the setup step.
class ScriptedBackend : public TestBackend {
public:
    std::function<void(AppHandle&)> steps;
    std::shared_ptr<AppCore> core;
    Status init(const ShellContext& context, std::shared_ptr<AppCore> c) override {
        core = c;
        return TestBackend::init(context, c);
    }
    int run(std::function<void()> on_ready) override {
        on_ready();
        pump();
        AppHandle app(core);
        if (steps && !quit_code) steps(app);
        pump();
        core.reset();
        return quit_code.value_or(0);
    }
};

struct Startup : ::testing::Test {
    std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
    std::vector<std::string> order;
    std::shared_ptr<FakeSingleInstanceGuard> guard;
    std::shared_ptr<FakeHotkeyRegistry> hotkeys;
    std::uint32_t window_state_flags = 0;
    std::vector<std::string> window_state_denylist;
    bool opens_clicked_links = false;

    PlatformKit kit() {
        PlatformKit k;
        k.backend = backend;
        k.tasks = TaskRuntime::create_manual();
        k.single_instance = [this](SingleInstanceGuard::Callback cb) {
            order.push_back("single-instance");
            return guard = std::make_shared<FakeSingleInstanceGuard>(std::move(cb));
        };
        k.deep_link = [this] {
            order.push_back("deep-link");
            return std::make_shared<ConfiguredDeepLinkRouter>();
        };
        k.notifications = [this]() -> std::shared_ptr<DesktopToast> {
            order.push_back("notification");
            return std::make_shared<FakeDesktopToast>();
        };
        k.updater = [this] {
            order.push_back("updater");
            return std::make_shared<UpdateService>();
        };
        k.window_state = [this](std::uint32_t flags, std::vector<std::string> denylist) {
            order.push_back("window-state");
            window_state_flags = flags;
            window_state_denylist = denylist;
            WindowGeometryStoreSettings settings;
            settings.flags = flags;
            settings.denylist = denylist;
            settings.state_file = "";  // in memory only
            return std::make_shared<FileWindowGeometryStore>(std::move(settings));
        };
        k.opener = [this](bool clicked) -> std::shared_ptr<ExternalOpener> {
            order.push_back("opener");
            opens_clicked_links = clicked;
            return std::make_shared<FakeExternalOpener>(clicked);
        };
        k.global_shortcut = [this](HotkeyRegistry::Handler handler) {
            order.push_back("global-shortcut");
            return hotkeys = std::make_shared<FakeHotkeyRegistry>(std::move(handler));
        };
        k.known_folders = [] { return std::make_shared<FakeKnownFolders>(); };
        return k;
    }
};

TEST_F(Startup, ServicesInTheirOrderWithTheirSettingsThenTheMainWindow) {
    bool state_registered = false;
    backend->steps = [&](AppHandle& app) { state_registered = app.state<PendingUpdateState>() != nullptr; };
    EXPECT_EQ(run_desktop_app_with(kit()), 0);
    EXPECT_EQ(order, (std::vector<std::string>{"single-instance", "deep-link", "notification", "updater",
                                               "window-state", "opener", "global-shortcut"}));
    EXPECT_EQ(window_state_flags, static_cast<std::uint32_t>(WindowGeometryStore::kAll));
    EXPECT_EQ(window_state_denylist, std::vector<std::string>{"update-pill"});
    EXPECT_TRUE(opens_clicked_links);
    EXPECT_TRUE(state_registered);
    EXPECT_EQ(hotkeys->registered, std::vector<std::string>{"Control+Shift+Space"});

    auto main = backend->window("main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(backend->built, std::vector<std::string>{"main"});
    EXPECT_EQ(main->title, "Orvane");
    ASSERT_TRUE(main->inner_size && main->min_inner_size);
    EXPECT_EQ(main->inner_size->width, 1360);
    EXPECT_EQ(main->inner_size->height, 880);
    EXPECT_EQ(main->min_inner_size->width, 960);
    EXPECT_EQ(main->min_inner_size->height, 640);
    EXPECT_TRUE(main->center);
    EXPECT_TRUE(main->accept_first_mouse);
    EXPECT_EQ(main->url, "shell://localhost/index.html");
}

TEST_F(Startup, TheShortcutBringsTheMainWindowForwardOnTheDashboard) {
    backend->steps = [&](AppHandle& app) {
        backend->window("main")->log.clear();
        ASSERT_TRUE(hotkeys->press(app, "Control+Shift+Space", HotkeyState::Released));
        backend->pump();
        EXPECT_TRUE(backend->window("main")->log.empty()) << "a release does nothing";
        ASSERT_TRUE(hotkeys->press(app, "Control+Shift+Space"));
    };
    ::unsetenv("ORVANE_DESKTOP_ORIGIN");
    run_desktop_app_with(kit());
    EXPECT_EQ(backend->window("main")->log,
              (std::vector<std::string>{"navigate https://orvane.fr/dashboard?source=desktop", "unminimize", "show",
                                        "focus"}));
}

TEST_F(Startup, ASecondLaunchDeliversItsLinkAndBringsTheMainWindowBack) {
    const std::string link = "orvane://auth?code=ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    std::vector<nlohmann::json> delivered;
    backend->steps = [&](AppHandle& app) {
        app.events().listen("deep-link://new-url", [&](const nlohmann::json& p) { delivered.push_back(p); });
        backend->window("main")->log.clear();
        ASSERT_TRUE(guard->inject(app, SecondLaunch{{"/usr/bin/orvane-desktop", link}, "/"}));
        backend->pump();
        ASSERT_TRUE(guard->inject(app, SecondLaunch{{"/usr/bin/orvane-desktop", link, "--extra"}, "/"}));
    };
    run_desktop_app_with(kit());
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], nlohmann::json::array({link}));
    // Both launches bring the window back, on the page it shows.
    EXPECT_EQ(backend->window("main")->log,
              (std::vector<std::string>{"unminimize", "show", "focus", "unminimize", "show", "focus"}));
}

TEST_F(Startup, ClosingTheMainWindowHidesItAndTheProgramRunsOn) {
    bool still_there = false;
    bool destroyed = true;
    backend->steps = [&](AppHandle& app) {
        backend->window("main")->log.clear();
        ASSERT_TRUE(app.get_window("main")->close());
        backend->pump();
        still_there = app.get_window("main").has_value();
        destroyed = backend->window("main")->destroyed;
    };
    EXPECT_EQ(run_desktop_app_with(kit()), 0);
    EXPECT_TRUE(still_there);
    EXPECT_FALSE(destroyed);
    EXPECT_FALSE(backend->window("main")->visible);
    EXPECT_EQ(backend->window("main")->log, (std::vector<std::string>{"close", "hide"}));
    EXPECT_FALSE(backend->quit_code);
}

TEST_F(Startup, AMainWindowThatCannotBeBuiltEndsTheRun) {
    backend->build_failures["main"] = "no display";
    bool stepped = false;
    backend->steps = [&](AppHandle&) { stepped = true; };
    ::testing::internal::CaptureStderr();
    int code = run_desktop_app_with(kit());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    EXPECT_NE(err.find("no display"), std::string::npos) << err;
    EXPECT_FALSE(stepped) << "the loop ends";
    EXPECT_TRUE(hotkeys->registered.empty()) << "nothing after the main window is created";
}

}  // namespace
}  // namespace orvane::testing
