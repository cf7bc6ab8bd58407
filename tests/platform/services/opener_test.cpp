/*
 * Tests the opener at three levels. glob_match is checked against a pattern table,
 * opener_scope_allows against mixed scope entries, and the open_url command end to end through a
 * backend whose grants carry URL patterns for the "opener" scope. A final test checks that the
 * click script is added to pages only when the external opener's constructor flag is set. The fake
 * opener records each URL it opens and can be made to fail with a set message.
 */
#include <gtest/gtest.h>

#include "platform/services/opener_click_script.hpp"
#include "platform/services/opener_scope.hpp"
#include "platform/testing/grant_everything.hpp"
#include "platform/testing/fake_external_opener.hpp"
#include "platform/testing/test_backend.hpp"

namespace orvane::testing {
namespace {

// Only "*" is special; it matches any run, including an empty one, so "**" matches "". "?" is
// literal, matching is case-sensitive, and the pattern must cover the whole text at both ends.
TEST(GlobMatch, StarIsAnyRunOfCharactersAndTheRestIsLiteral) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"https://*", "https://example.com/", true},
        {"https://*", "https://", true},
        {"https://*", "http://example.com/", false},
        {"https://*", "xhttps://example.com/", false},
        {"mailto:*", "mailto:a@b.c", true},
        {"mailto:*", "MAILTO:a@b.c", false},
        {"*.pdf", "https://x/a.pdf", true},
        {"*.pdf", "https://x/a.pdf?x", false},
        {"a*b*c", "abc", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYc!", false},
        {"?", "x", false},
        {"", "", true},
        {"", "a", false},
        {"**", "", true},
        {"a*", "a", true},
    };
    // Only the result is checked on the 5000-character input, so a slow matcher would show up as a
    // long test run and not as a failure.
    for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
    // No exponential back-tracking on a hostile pattern.
    EXPECT_FALSE(glob_match("*a*a*a*a*a*a*a*a*a*a*b", std::string(5000, 'a')));
}

// Only object entries whose "url" is a string count. A "path" entry, a bare string and a numeric
// "url" are ignored, so https is refused here. An empty scope allows nothing.
TEST(OpenerScope, OnlyUrlEntriesAllow) {
    using nlohmann::json;
    std::vector<json> scope{json{{"url", "mailto:*"}}, json{{"path", "*"}}, json("https://*"), json{{"url", 3}}};
    EXPECT_TRUE(opener_scope_allows(scope, "mailto:x@y.z"));
    EXPECT_FALSE(opener_scope_allows(scope, "https://example.com/"));
    EXPECT_FALSE(opener_scope_allows({}, "mailto:x@y.z"));
}

// Grants everything, with the opener's scope as the program's grants carry it.
std::shared_ptr<GrantEverything> opener_grants() {
    auto grants = std::make_shared<GrantEverything>();
    // Allows only mailto, tel, http and https; any other scheme is expected to be refused.
    grants->scopes["opener"] = {
        {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
    return grants;
}

struct OpenerCommand : ::testing::Test {
    std::shared_ptr<TestBackend> backend = std::make_shared<TestBackend>();
    // The constructor flag is the one OpenerPageScript toggles to turn the click script on or off.
    std::shared_ptr<FakeExternalOpener> opener = std::make_shared<FakeExternalOpener>(true);
    std::optional<App> app;

    void SetUp() override {
        AppBuilder builder(backend, TaskRuntime::create_manual());
        builder.add_service<ExternalOpener>(opener);
        ShellContext context;
        context.grants = opener_grants();
        auto built = builder.build(std::move(context));
        ASSERT_TRUE(built);
        app.emplace(std::move(*built));
        // The command is invoked as coming from window "main", so that window must exist first.
        ASSERT_TRUE(app->handle().build_window(ShellWindowSpec("main", PageAddress::app("index.html"))));
    }
    Result<Json> call(const std::string& args) {
        auto r = backend->invoke("main", "plugin:opener|open_url", args, "shell://localhost/index.html", true);
        // Having no answer at all is itself a test failure, separate from the command returning an
        // error.
        EXPECT_TRUE(r.has_value());
        return r ? *r : fail("no answer");
    }
};

TEST_F(OpenerCommand, OpensWhatTheScopeAllowsAndRefusesTheRest) {
    struct Case {
        const char* url;
        const char* opened;  // null: refused
    } cases[] = {
        {"https://example.com/a?b#c", "https://example.com/a?b#c"},
        {"HTTP://Example.COM", "http://example.com/"},
        {"mailto:contact@example.com", "mailto:contact@example.com"},
        {"tel:+33123456789", "tel:+33123456789"},
        {"javascript:alert(1)", nullptr},
        {"file:///etc/passwd", nullptr},
        {"ms-settings:notifications", nullptr},
        {"orvane://auth?code=x", nullptr},
        {"/relative/path", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        opener->opened.clear();
        auto r = call(nlohmann::json{{"url", c.url}}.dump());
        if (c.opened) {
            ASSERT_TRUE(r) << c.url << ": " << r.error().message;
            // On success the answer is JSON null; the URL the opener received is checked
            // separately.
            EXPECT_EQ(*r, Json(nullptr));
            EXPECT_EQ(opener->opened, std::vector<std::string>{c.opened});
        } else {
            EXPECT_FALSE(r) << c.url;
            EXPECT_TRUE(opener->opened.empty()) << c.url;
        }
    }
}

TEST_F(OpenerCommand, ArgumentErrorsNameTheKeyAndTheOpenersErrorIsTheAnswer) {
    // Covers a missing key, a wrong type, null and a non-object; each error message must mention
    // the key "url".
    for (const char* args : {"{}", R"({"url": 3})", R"({"url": null})", "[]"}) {
        auto r = call(args);
        ASSERT_FALSE(r) << args;
        EXPECT_NE(r.error().message.find("url"), std::string::npos) << r.error().message;
    }
    opener->failure = "no application opens https: addresses";
    auto r = call(R"({"url": "https://example.com/"})");
    ASSERT_FALSE(r);
    // The opener's failure message comes back unchanged as the command's error.
    EXPECT_EQ(r.error().message, "no application opens https: addresses");
}

TEST(OpenerPageScript, IsAddedToEveryPageOnlyWhenClickedLinksAreOn) {
    for (bool on : {true, false}) {
        auto backend = std::make_shared<TestBackend>();
        AppBuilder builder(backend, TaskRuntime::create_manual());
        builder.add_service<ExternalOpener>(std::make_shared<FakeExternalOpener>(on));
        // No grants are needed here; only the scripts registered during build are checked.
        ASSERT_TRUE(builder.build(ShellContext{}));
        if (on) {
            EXPECT_EQ(backend->page_scripts, std::vector<std::string>{std::string(opener_click_script())});
        } else {
            EXPECT_TRUE(backend->page_scripts.empty());
        }
    }
}

}  // namespace
}  // namespace orvane::testing
