#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "context/builtin_values.hpp"
#include "shell/resolve_origin.hpp"
#include "shell/route_url.hpp"
#include "shell/show_main_window.hpp"
#include "shell_test_app.hpp"

namespace orvane::testing {
namespace {

const std::string kBuiltin{builtin_values().workspace_origin};

// Sets ORVANE_DESKTOP_ORIGIN for one test and puts the old value back.
class OriginOverride : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* v = std::getenv(kVar)) saved_ = v;
        ::unsetenv(kVar);
    }
    void TearDown() override {
        if (saved_) {
            ::setenv(kVar, saved_->c_str(), 1);
        } else {
            ::unsetenv(kVar);
        }
    }
    static void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(kVar, value->c_str(), 1);
        } else {
            ::unsetenv(kVar);
        }
    }
    static constexpr const char* kVar = "ORVANE_DESKTOP_ORIGIN";

private:
    std::optional<std::string> saved_;
};

TEST(BuiltinOrigin, IsAnHttpsOriginWithNoPathOrTrailingSlash) {
    auto url = Url::parse(kBuiltin);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->origin(), kBuiltin);
}

using ResolveOrigin = OriginOverride;

TEST_F(ResolveOrigin, TakesTheOverridesOriginOnlyForHttpAndHttps) {
    struct Case {
        std::optional<std::string> value;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, kBuiltin},
        {"", kBuiltin},
        {"garbage", kBuiltin},
        {"not a url at all", kBuiltin},
        {"ftp://files.example.com", kBuiltin},
        {"file:///etc/passwd", kBuiltin},
        {"javascript:alert(1)", kBuiltin},
        {"ws://example.com", kBuiltin},
        {"http://", kBuiltin},
        {"https://example.com:99999", kBuiltin},
        // Not valid UTF-8: refused before parsing, though the parser would take it.
        {"http://localhost:8080/\xff", kBuiltin},
        {"http://localhost:8080", "http://localhost:8080"},
        {"https://staging.example.com/", "https://staging.example.com"},
        {"HTTPS://STAGING.Example.COM:443", "https://staging.example.com"},
        {"HTTP://localhost:80/x", "http://localhost"},
        {"http://localhost:443", "http://localhost:443"},
        {"https://example.com:8443/app/dashboard?x=1&y=2#top", "https://example.com:8443"},
        {"https://user:secret@example.com/", "https://example.com"},
        {"http://[::1]:3000/", "http://[::1]:3000"},
        {"http://127.0.0.1:47831", "http://127.0.0.1:47831"},
    };
    for (const auto& c : cases) {
        set(c.value);
        EXPECT_EQ(resolve_origin(), c.expected) << (c.value ? "\"" + *c.value + "\"" : "unset");
    }
}

TEST_F(ResolveOrigin, IsReadAfreshOnEveryCall) {
    set("http://localhost:1");
    EXPECT_EQ(resolve_origin(), "http://localhost:1");
    set("http://localhost:2");
    EXPECT_EQ(resolve_origin(), "http://localhost:2");
    set(std::nullopt);
    EXPECT_EQ(resolve_origin(), kBuiltin);
}

using RouteUrl = OriginOverride;

TEST_F(RouteUrl, KeepsRoutesThatStartWithOneSlashAndSendsTheRestToTheDashboard) {
    struct Case {
        std::string route;
        std::string path_and_query;
    };
    const Case cases[] = {
        {"", "/dashboard?source=desktop"},
        {"calls", "/dashboard?source=desktop"},
        {"https://evil.example/", "/dashboard?source=desktop"},
        {"//evil.example/x", "/dashboard?source=desktop"},
        {"//", "/dashboard?source=desktop"},
        {"/", "/"},
        {"/calls", "/calls"},
        {"/nouveautes", "/nouveautes"},
        {"/dashboard?source=desktop", "/dashboard?source=desktop"},
        {"/connexion-app?lancer=google", "/connexion-app?lancer=google"},
        // Stays on the workspace's host.
        {"/@evil.example", "/@evil.example"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(route_url(c.route).href(), kBuiltin + c.path_and_query) << "\"" << c.route << "\"";
    }
}

TEST_F(RouteUrl, UsesTheOverrideOrigin) {
    set("http://localhost:8080/ignored?q=1");
    EXPECT_EQ(route_url("/calls").href(), "http://localhost:8080/calls");
    EXPECT_EQ(route_url("mails").href(), "http://localhost:8080/dashboard?source=desktop");
    EXPECT_EQ(route_url("/").href(), "http://localhost:8080/");
    set("ftp://localhost");
    EXPECT_EQ(route_url("/calls").href(), kBuiltin + "/calls");
}

class ShowMainWindow : public OriginOverride {
protected:
    ShellTestApp t;
};

TEST_F(ShowMainWindow, RestoresShowsAndFocusesOnThePageItWasShowing) {
    t.open_window("main");
    show_main_window(t.handle());
    EXPECT_EQ(t.log("main"), (std::vector<std::string>{"unminimize", "show", "focus"}));
}

TEST_F(ShowMainWindow, NavigatesFirstWhenGivenARoute) {
    t.open_window("main");
    set("http://localhost:8080");
    show_main_window(t.handle(), "/calls");
    EXPECT_EQ(t.log("main"),
              (std::vector<std::string>{"navigate http://localhost:8080/calls", "unminimize", "show", "focus"}));
}

TEST_F(ShowMainWindow, GoesOnAfterEachFailedStep) {
    t.open_window("main");
    auto& failures = t.backend->window("main")->failures;
    failures = {{"navigate", "no"}, {"unminimize", "no"}, {"show", "no"}};
    show_main_window(t.handle(), "/tasks");
    EXPECT_EQ(t.log("main"), (std::vector<std::string>{"focus"}));
    failures = {{"focus", "no"}};
    show_main_window(t.handle(), "/tasks");
    EXPECT_EQ(t.log("main"), (std::vector<std::string>{"focus", "navigate " + kBuiltin + "/tasks", "unminimize", "show"}));
}

TEST_F(ShowMainWindow, DoesNothingWithoutTheMainWindow) {
    t.open_window("update-pill", false);
    t.open_window("Main");
    show_main_window(t.handle(), "/calls");
    EXPECT_TRUE(t.log("update-pill").empty());
    EXPECT_TRUE(t.log("Main").empty());
}

}  // namespace
}  // namespace orvane::testing
