/*
 * Tests two things. The first is deep_link_from_args, the rule that takes a link out of a second
 * launch's arguments. The second is the wiring around it: a fake single-instance guard whose
 * callback records the launch and then calls the program's on_second_instance handler, and a
 * ConfiguredDeepLinkRouter limited to the "orvane" scheme whose event is recorded by a listener.
 * Work that inject queues runs only when the backend is pumped, so the order of entries in `seen`
 * shows the order of delivery.
 */
#include "shell/second_instance.hpp"
#include <gtest/gtest.h>

#include "platform/services/configured_deep_link_router.hpp"
#include "platform/testing/fake_single_instance_guard.hpp"
#include "platform/testing/test_backend.hpp"

namespace orvane::testing {
namespace {

// Its only role is to make the test links look like a realistic code.
const std::string kCode = "abcdefghijklmnopqrstuvwxyz012345";

// In this table, accepted input is exactly two arguments: the program path, then one link. The
// scheme is matched without regard to case and returned in lowercase, and surrounding spaces are
// trimmed. Extra arguments, a flag before the link, a bare link with no program path, a different
// or longer scheme ("orvanex"), and text with no scheme are all refused.
TEST(DeepLinkRule, OnlyTheProgramPathAndOneLinkOfAConfiguredScheme) {
    const std::vector<std::string> schemes{"orvane"};
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> link;
    } cases[] = {
        {{"/usr/bin/orvane-desktop", "orvane://auth?code=" + kCode}, "orvane://auth?code=" + kCode},
        // The URL as the parser writes it.
        {{"/p", "ORVANE://auth/x?code=1"}, "orvane://auth/x?code=1"},
        {{"/p", "  orvane://auth?code=1 "}, "orvane://auth?code=1"},
        {{"/p", "orvane:opaque"}, "orvane:opaque"},
        {{"/p", "orvane://auth?code=1", "--extra"}, std::nullopt},
        {{"/p", "--flag", "orvane://auth?code=1"}, std::nullopt},
        {{"orvane://auth?code=1"}, std::nullopt},
        {{}, std::nullopt},
        {{"/p"}, std::nullopt},
        {{"/p", "https://example.com/?code=1"}, std::nullopt},
        {{"/p", "orvanex://auth"}, std::nullopt},
        {{"/p", "orvane"}, std::nullopt},
        {{"/p", "auth?code=1"}, std::nullopt},
        {{"/p", ""}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Names the case in the failure message; an empty argument list has no last element to
        // show.
        std::string name = c.args.empty() ? "(none)" : c.args.back();
        EXPECT_EQ(deep_link_from_args(c.args, schemes), c.link) << name;
    }
    // An empty scheme list accepts nothing. With several schemes, any one of them matches.
    EXPECT_EQ(deep_link_from_args({"/p", "orvane://auth"}, {}), std::nullopt);
    EXPECT_EQ(deep_link_from_args({"/p", "beta://x"}, {"alpha", "beta"}), "beta://x");
}

// The program's side: a second launch reaches the callback first, then the
// router, both on the loop.
struct RouterWiring : ::testing::Test {
    std::shared_ptr<TestBackend> backend = std::make_shared<TestBackend>();
    std::vector<std::string> seen;
    std::shared_ptr<FakeSingleInstanceGuard> guard =
        std::make_shared<FakeSingleInstanceGuard>([this](AppHandle& app, const SecondLaunch& l) {
            seen.push_back("launch " + l.cwd);
            on_second_instance(app, l);  // the program's handler passes links on
        });
    // The App exists only after a successful build in SetUp, so it is emplaced into the optional
    // there.
    std::optional<App> app;

    void SetUp() override {
        AppBuilder builder(backend, TaskRuntime::create_manual());
        builder.add_service<SingleInstanceGuard>(guard);
        builder.add_service<DeepLinkRouter>(std::make_shared<ConfiguredDeepLinkRouter>());
        ShellContext context;
        context.settings.deep_link = DeepLinkSettings{{"orvane"}};
        auto built = builder.build(std::move(context));
        ASSERT_TRUE(built);
        app.emplace(std::move(*built));
        // The payload is recorded in dumped form, which is how the test sees that the link arrives
        // as a JSON array.
        app->handle().events().listen(DeepLinkRouter::kEvent,
                                      [this](const nlohmann::json& payload) { seen.push_back("link " + payload.dump()); });
    }
};

TEST_F(RouterWiring, TheCallbackRunsThenTheLinkIsEmittedAsAListOfOne) {
    auto handle = app->handle();
    ASSERT_TRUE(guard->inject(handle, SecondLaunch{{"/p", "orvane://auth?code=" + kCode}, "/here"}));
    // inject only queues the launch; nothing runs until pump() below.
    EXPECT_TRUE(seen.empty()) << "delivered on the loop, not inside inject";
    backend->pump();
    EXPECT_EQ(seen, (std::vector<std::string>{"launch /here", "link [\"orvane://auth?code=" + kCode + "\"]"}));

    seen.clear();
    // Three arguments break the rule, so the callback still runs but the router emits nothing.
    guard->inject(handle, SecondLaunch{{"/p", "orvane://auth?code=" + kCode, "x"}, "/there"});
    backend->pump();
    EXPECT_EQ(seen, std::vector<std::string>{"launch /there"});
}

}  // namespace
}  // namespace orvane::testing
