// The sign-in hand-off on the test backend: what the start places and opens,
// and which deep links come back to the main window, on the virtual clock.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "shell/login_handoff.hpp"
#include "platform/services/deep_link_router.hpp"
#include "shell_test_app.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

// Exactly 32 characters, the length the link cases accept; 31 and 33 are both refused.
const std::string kCode = "Ab3dEf6hIj9lMn2pQr5tUv8xYz1B4C7D";  // 32 letters and digits
const std::string kOrigin = "https://orvane.fr";

// The four entries main receives for one accepted code: navigation to the redeem route with the
// code and `source=desktop`, then unminimize, show and focus.
Log redeemed(const std::string& code) {
    return {"navigate " + kOrigin + "/api/auth/app-handoff/redeem?code=" + code + "&source=desktop", "unminimize",
            "show", "focus"};
}

// A test application with the hand-off state and the deep-link listener, as
// the setup step installs them, and a main window.
struct HandoffApp {
    ShellTestApp t;
    std::shared_ptr<LoginHandoffState> state = std::make_shared<LoginHandoffState>();

    HandoffApp() {
        ::unsetenv("ORVANE_DESKTOP_ORIGIN");
        // State is managed and the deep-link listener installed before the main window opens. The
        // listener captures the app handle by value.
        t.handle().manage(state);
        AppHandle app = t.handle();
        app.events().listen(DeepLinkRouter::kEvent, [app](const nlohmann::json& p) { handle_auth_deep_link(app, p); });
        t.open_window("main");
    }

    // A hand-off whose worker has finished; the main window's log is cleared.
    void start(std::string_view provider = "google") {
        // Joining the worker threads makes the cookie, the navigation and the browser open all
        // finished. The logs are then cleared so a test sees only what follows.
        start_login_handoff(t.handle(), provider);
        ASSERT_TRUE(t.backend->join_threads());
        t.log("main").clear();
        t.effects->clear();
    }
    void deliver(const nlohmann::json& payload) {
        // Handling runs through the event loop, so the pump is needed before the logs show any
        // redeem.
        t.handle().events().emit(DeepLinkRouter::kEvent, payload);
        t.backend->pump();
    }
    std::optional<MonotonicClock::time_point> started_at() {
        // Read under the state's mutex, the same lock that guards `started_at` in the state.
        std::lock_guard lock(state->mutex);
        return state->started_at;
    }
};

// Each test gets a fresh app through the gtest fixture base.
struct Handoff : ::testing::Test, HandoffApp {};

// The URL-safe base64 alphabet, with no `=` padding allowed.
bool is_base64url(const std::string& s) {
    return s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos;
}

TEST_F(Handoff, CookieThenWaitingPageInTheMainWindowAndTheLoginPageInTheBrowser) {
    std::vector<std::string> verifiers;
    for (std::string provider : {"microsoft", "google", "passkey"}) {
        // Advancing 3 s before each start gives each one a different time, so `started_at` must
        // equal the clock at that very start.
        t.tasks->advance(3s);
        start_login_handoff(t.handle(), provider);
        EXPECT_EQ(started_at(), t.handle().now()) << provider;
        ASSERT_TRUE(t.backend->join_threads());

        auto main = t.backend->window("main");
        ASSERT_EQ(main->cookies.size(), 1u) << provider;
        const CookieRecord cookie = main->cookies.back();
        const std::string& verifier = cookie.value;
        // 43 unpadded base64url characters carry 258 bits, enough for a 32-byte value.
        EXPECT_EQ(verifier.size(), 43u);
        EXPECT_TRUE(is_base64url(verifier)) << verifier;
        verifiers.push_back(verifier);
        EXPECT_EQ(t.log("main"),
                  (Log{"cookie __Host-orvane-app-verifier=" + verifier +
                           "; Domain=orvane.fr; Path=/; Secure; HttpOnly; SameSite=Lax; Max-Age=600",
                       "navigate " + kOrigin + "/connexion-app?provider=" + provider + "&attente=1"}));
        EXPECT_EQ(*t.effects,
                  Log{"open " + kOrigin + "/connexion-app?provider=" + provider + "&challenge=" + login_challenge(verifier)});
        main->cookies.clear();
        t.log("main").clear();
        t.effects->clear();
    }
    // Each start draws a fresh verifier.
    EXPECT_NE(verifiers[0], verifiers[1]);
    EXPECT_NE(verifiers[1], verifiers[2]);
}

TEST_F(Handoff, TheChallengeIsTheS256OfTheVerifierText) {
    // RFC 7636, appendix B.
    EXPECT_EQ(login_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// The override host is lowercased for the cookie domain, which drops the port. The navigation
// keeps the port and drops the override's path.
TEST_F(Handoff, TheCookieDomainFollowsTheOriginOverride) {
    ::setenv("ORVANE_DESKTOP_ORIGIN", "https://Staging.Example.com:8443/ignored", 1);
    start_login_handoff(t.handle(), "passkey");
    ::unsetenv("ORVANE_DESKTOP_ORIGIN");
    ASSERT_TRUE(t.backend->join_threads());
    auto main = t.backend->window("main");
    ASSERT_EQ(main->cookies.size(), 1u);
    EXPECT_EQ(main->cookies[0].domain, "staging.example.com");
    EXPECT_EQ(t.log("main").back(), "navigate https://staging.example.com:8443/connexion-app?provider=passkey&attente=1");
}

TEST_F(Handoff, ACookieTheStoreRefusesKeepsTheMainWindowOnItsPage) {
    // The refused cookie stops the navigation to the waiting page, but not the browser open or the
    // recorded start time.
    t.backend->window("main")->failures["cookie"] = "refused";
    start_login_handoff(t.handle(), "google");
    ASSERT_TRUE(t.backend->join_threads());
    EXPECT_TRUE(t.log("main").empty());
    // The browser is asked all the same, and the window for links is open.
    EXPECT_EQ(t.effects->size(), 1u);
    EXPECT_TRUE(started_at());
}

TEST_F(Handoff, ABrowserThatCannotOpenStillLeavesTheCookieAndTheWaitingPage) {
    // A failed browser open undoes neither the cookie nor the waiting-page navigation.
    t.opener->failure = "no browser";
    start_login_handoff(t.handle(), "microsoft");
    ASSERT_TRUE(t.backend->join_threads());
    ASSERT_EQ(t.log("main").size(), 2u);
    EXPECT_TRUE(t.log("main")[0].starts_with("cookie "));
    EXPECT_TRUE(t.log("main")[1].ends_with("/connexion-app?provider=microsoft&attente=1"));
    EXPECT_TRUE(started_at());
}

TEST_F(Handoff, ALinkAcceptedAfterTheWindowWasClosedToTheTrayBringsItBack) {
    start();
    // The window is hidden and marked minimized. An accepted link must make it visible,
    // unminimized and focused again.
    ASSERT_TRUE(t.handle().get_window("main")->hide());
    t.backend->window("main")->minimized = true;
    t.log("main").clear();
    deliver({"orvane://auth?code=" + kCode});
    EXPECT_EQ(t.log("main"), redeemed(kCode));
    auto main = t.backend->window("main");
    EXPECT_TRUE(main->visible);
    EXPECT_FALSE(main->minimized);
    EXPECT_TRUE(main->focused);
}

TEST_F(Handoff, AWorkerThatCannotStartEndsTheProcess) {
    t.backend->thread_failure = "no more threads";
    // `EXPECT_EXIT` runs the call in a child process. A worker that cannot start ends that process
    // with code 101 and a message mentioning the sign-in worker.
    EXPECT_EXIT(start_login_handoff(t.handle(), "google"), ::testing::ExitedWithCode(101), "sign-in worker");
}

// Which links of a payload reach the redeem route, `after` the hand-off start.
struct LinkCase {
    const char* what;
    nlohmann::json payload;
    // Virtual time between the start and delivery of the payload.
    std::chrono::nanoseconds after;
    std::vector<std::string> redeemed_codes;
};

// Acceptance window: exactly 600 s after the start is accepted, and 1 ns more is refused. The code
// must be exactly 32 letters and digits after percent-decoding. Only the first `code` pair counts,
// and the host must be exactly lowercase `auth`. A user part and a path are allowed; the fragment
// is not searched. One number or non-URL entry drops the whole list, while a well-formed URL with
// a bad code is only skipped.
TEST(HandoffLinks, OnlySignInLinksWithAGoodCodeWithinTheWindowAreRedeemed) {
    const std::string link = "orvane://auth?code=" + kCode;
    const LinkCase cases[] = {
        {"a good link at once", {link}, 0s, {kCode}},
        {"600 s to the nanosecond", {link}, 600s, {kCode}},
        {"one nanosecond later", {link}, 600s + 1ns, {}},
        {"31 characters", {"orvane://auth?code=" + kCode.substr(1)}, 1s, {}},
        {"33 characters", {link + "Z"}, 1s, {}},
        {"a dash", {"orvane://auth?code=" + kCode.substr(1) + "-"}, 1s, {}},
        {"an underscore", {"orvane://auth?code=" + kCode.substr(1) + "_"}, 1s, {}},
        {"a plus, decoded to a space", {"orvane://auth?code=" + kCode.substr(1) + "+"}, 1s, {}},
        {"a percent-encoded space", {"orvane://auth?code=" + kCode.substr(1) + "%20"}, 1s, {}},
        {"escapes that decode to letters and digits", {"orvane://auth?code=%41%62" + kCode.substr(2)}, 1s, {"Ab" + kCode.substr(2)}},
        {"a non-ASCII letter", {"orvane://auth?code=" + kCode.substr(1) + "%C3%A9"}, 1s, {}},
        {"the first code pair after another key", {"orvane://auth?state=x&code=" + kCode}, 1s, {kCode}},
        {"a bad first code pair decides", {"orvane://auth?code=bad&code=" + kCode}, 1s, {}},
        {"an empty first code pair decides", {"orvane://auth?code&code=" + kCode}, 1s, {}},
        {"a name written with escapes", {"orvane://auth?c%6Fde=" + kCode}, 1s, {kCode}},
        {"no code pair", {"orvane://auth?token=" + kCode}, 1s, {}},
        {"no query", {"orvane://auth"}, 1s, {}},
        {"a path", {"orvane://auth/any/path?code=" + kCode}, 1s, {kCode}},
        {"a host in capitals", {"orvane://AUTH?code=" + kCode}, 1s, {}},
        {"another host", {"orvane://auth.example?code=" + kCode}, 1s, {}},
        {"a user before the host", {"orvane://x@auth?code=" + kCode}, 1s, {kCode}},
        {"no host", {"orvane:auth?code=" + kCode}, 1s, {}},
        {"another scheme", {"https://auth?code=" + kCode}, 1s, {}},
        {"the code in the fragment", {"orvane://auth#code=" + kCode}, 1s, {}},
        {"two links, both redeemed in order",
         {link, "orvane://auth?code=" + std::string(32, '7')}, 1s, {kCode, std::string(32, '7')}},
        {"a bad link next to a good one", {"orvane://auth?code=short", link}, 1s, {kCode}},
        {"not a list", nlohmann::json(link), 1s, {}},
        {"a list holding a number", {link, 7}, 1s, {}},
        {"a list holding a text that is no URL", {link, "not a url"}, 1s, {}},
        {"an empty list", nlohmann::json::array(), 1s, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new app for each case, so start times and logs never leak between cases.
        HandoffApp h;
        h.start();
        h.t.tasks->advance(c.after);
        h.deliver(c.payload);
        Log expected;
        for (const auto& code : c.redeemed_codes) {
            auto r = redeemed(code);
            expected.insert(expected.end(), r.begin(), r.end());
        }
        EXPECT_EQ(h.t.log("main"), expected);
    }
}

// Before any start there is no start time, so every link falls outside the window.
TEST_F(Handoff, NoLinkIsAcceptedBeforeTheFirstHandoff) {
    deliver({"orvane://auth?code=" + kCode});
    EXPECT_TRUE(t.log("main").empty());
    EXPECT_FALSE(started_at());
}

// The second start, at 500 s, resets the window, so the link at 700 s is 200 s into it. The same
// code is accepted twice: a redeem neither closes the window nor uses up the code. 200 s + 400 s +
// 1 ns lands 1 ns past the latest 600 s.
TEST_F(Handoff, TheWindowRunsFromTheLatestStartAndARedeemLeavesItOpen) {
    start();
    t.tasks->advance(500s);
    start();
    t.tasks->advance(200s);  // 700 s after the first start
    deliver({"orvane://auth?code=" + kCode});
    deliver({"orvane://auth?code=" + kCode});
    const Log once = redeemed(kCode);
    Log twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(t.log("main"), twice);
    t.tasks->advance(400s + 1ns);  // now past 600 s from the latest start
    deliver({"orvane://auth?code=" + kCode});
    EXPECT_EQ(t.log("main"), twice);
}

TEST_F(Handoff, WithoutTheMainWindowOrTheStateNothingStartsAndLinksAreSkipped) {
    start();
    const auto before = started_at();
    t.tasks->advance(10s);

    // No main window.
    ASSERT_TRUE(t.handle().get_window("main")->close());
    t.backend->pump();
    ASSERT_FALSE(t.handle().get_window("main"));
    start_login_handoff(t.handle(), "google");
    EXPECT_TRUE(t.backend->join_threads());
    EXPECT_TRUE(t.effects->empty()) << "no browser";
    EXPECT_EQ(started_at(), before);
    deliver({"orvane://auth?code=" + kCode});  // skipped without a window to send

    // No state.
    ShellTestApp bare;
    bare.open_window("main");
    start_login_handoff(bare.handle(), "google");
    EXPECT_TRUE(bare.backend->join_threads());
    EXPECT_TRUE(bare.effects->empty()) << "no browser";
    EXPECT_TRUE(bare.log("main").empty());
    handle_auth_deep_link(bare.handle(), {"orvane://auth?code=" + kCode});
    bare.backend->pump();
    EXPECT_TRUE(bare.log("main").empty());
}

}  // namespace
}  // namespace orvane::testing
