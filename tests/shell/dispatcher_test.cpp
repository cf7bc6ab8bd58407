/*
 * Tests the page commands that `add_app_commands` registers, by two routes. `dispatch` hands one
 * invocation straight to a fresh registry and records whether the name was claimed and whether the
 * reply was already answered when dispatch returned. `error_of` and `value_of` go through the test
 * app's bridge instead. Before each test the fixture opens `main` and `update-pill` with the
 * origin override cleared. `manage_state` must run before `hold_update`, which dereferences
 * `state`. Window logs and the shared effects log record every visible action, so an empty log
 * proves a command did nothing.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context/builtin_values.hpp"
#include "shell/app_commands.hpp"
#include "updater/pending/pending_update_state.hpp"
#include "shell_test_app.hpp"

namespace orvane::testing {
namespace {

// The origin expected in navigation entries while the override variable is unset.
const std::string kBuiltin{builtin_values().workspace_origin};
// Exact texts the two window guards answer, compared whole in the guard tests.
const std::string kMainOnly{kMainWindowCallerError};
const std::string kPillOnly{kUpdatePillCallerError};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One invocation handed straight to the dispatcher, bypassing the bridge.
struct Dispatched {
    // Whether the registry claimed the command name; a declined name leaves the reply to whoever
    // called dispatch.
    bool handled = false;
    // Read just after dispatch returns; this separates commands that answer at once from those
    // answered later, after a pump.
    bool answered_on_return = false;
    // Shared with the reply callback, so an answer that arrives after `dispatch` has returned
    // still lands here. An empty optional means no answer yet.
    std::shared_ptr<std::optional<Result<Json>>> answer = std::make_shared<std::optional<Result<Json>>>();
};

Dispatched dispatch(ShellTestApp& t, const std::string& caller, const std::string& command,
                    Json args = Json::object()) {
    Dispatched d;
    // A successful reply is text and is parsed back into JSON; an error keeps its message. A reply
    // that never fires leaves the optional empty.
    CommandReply reply(command, [answer = d.answer](Result<std::string> r) {
        if (r) {
            *answer = Json::parse(*r);
        } else {
            *answer = std::unexpected(r.error());
        }
    });
    // The caller label fills both of the first two caller fields, so one string names the calling
    // window.
    CommandInvocation invocation(command, std::move(args), CommandCaller{caller, caller, true, ""}, reply,
                                 t.handle().core());
    // A new registry for each call, so nothing carries over from one dispatch to the next.
    PageCommandRegistry commands;
    add_app_commands(commands);
    d.handled = commands.dispatch(invocation);
    d.answered_on_return = reply.answered();
    return d;
}

class Dispatcher : public ::testing::Test {
protected:
    // Clearing the override makes navigation use the built-in origin, whatever the process
    // environment holds.
    void SetUp() override {
        ::unsetenv("ORVANE_DESKTOP_ORIGIN");
        t.open_window("main");
        t.open_window("update-pill", false);
    }
    // Folds every outcome into one string: "<unanswered>" with no reply, "<ok …>" on success,
    // otherwise the error message. A single equality check can then pin an exact error and still
    // fail visibly on success.
    std::string error_of(const std::string& caller, const std::string& command, const std::string& args = "{}") {
        auto r = t.call(caller, command, args);
        if (!r) return "<unanswered>";
        if (r->has_value()) return "<ok " + r->value().dump() + ">";
        return r->error().message;
    }
    // A failure is recorded without stopping the test, and the sentinel string makes any later
    // comparison fail as well.
    Json value_of(const std::string& caller, const std::string& command, const std::string& args = "{}") {
        auto r = t.call(caller, command, args);
        if (!r || !r->has_value()) {
            ADD_FAILURE() << command << ": " << (r ? r->error().message : "unanswered");
            return Json("<failed>");
        }
        return r->value();
    }
    // Until this runs no PendingUpdateState is managed; several tests check the behaviour both
    // without and with it.
    void manage_state() {
        state = std::make_shared<PendingUpdateState>();
        t.handle().manage(state);
    }
    // Writes under the state's own mutex and leaves both optional fields empty, so the record
    // carries only version, notes and the dismissed flag.
    void hold_update(std::string version, std::string notes, bool dismissed = false) {
        std::lock_guard lock(state->pending_mutex);
        state->pending = PendingUpdate{std::move(version), std::move(notes), std::nullopt, std::nullopt, dismissed};
    }

    ShellTestApp t;
    std::shared_ptr<PendingUpdateState> state;
};

// Pins the byte lengths of the shared fixed texts. `size()` counts bytes, not characters, so any
// change to a text fails here.
TEST_F(Dispatcher, FixedTextsHaveTheirExactBytes) {
    EXPECT_EQ(kMainWindowCallerError.size(), 46u);
    EXPECT_EQ(kMainWindowMissingError.size(), 32u);
    EXPECT_EQ(kUpdatePillCallerError.size(), 58u);
    EXPECT_EQ(kNotificationSettingsAddress.size(), 25u);
    EXPECT_EQ(kUpdateNotesRoute.size(), 11u);
}

// The first loop calls as the pill, to show that each name is claimed whatever the caller. The
// second shows that matching is exact: case-sensitive, no trimming, no prefix or near spelling. A
// declined name is neither handled nor answered.
TEST_F(Dispatcher, TakesTheEightNamesAndDeclinesNamesThatOnlyResembleThem) {
    for (const char* name : {"open_app", "set_dock_badge", "notify_desktop", "open_notification_settings",
                             "open_update_notes", "get_pending_update", "dismiss_update_pill",
                             "install_pending_update"}) {
        EXPECT_TRUE(dispatch(t, "update-pill", name).handled) << name;
    }
    for (const char* name : {"Open_app", "OPEN_APP", "open_app ", " open_app", "open-app", "open_ap", "open_apps",
                             "Notify_desktop", "install_pending_update ", "get_pending_updatE", "", "plugin:open_app"}) {
        auto d = dispatch(t, "main", name);
        EXPECT_FALSE(d.handled) << "\"" << name << "\"";
        EXPECT_FALSE(d.answered_on_return) << "\"" << name << "\"";
    }
    // Through the bridge, a declined name gets the bridge's own answer.
    t.log("main").clear();
    // The trailing-space name is declined by the registry, and main's log stays empty.
    EXPECT_TRUE(contains(error_of("main", "open_app "), "not found"));
    EXPECT_TRUE(t.log("main").empty());
}

TEST_F(Dispatcher, OpenAppSendsMainToTheDashboardWithoutShowingIt) {
    // An empty argument text is accepted as well.
    EXPECT_EQ(value_of("main", "open_app", ""), Json(nullptr));
    // JSON arguments it does not ask for are ignored.
    EXPECT_EQ(value_of("main", "open_app", R"({"route":"/calls","window":"update-pill"})"), Json(nullptr));
    const std::string nav = "navigate " + kBuiltin + "/dashboard?source=desktop";
    // One navigation per call, with no show or focus entry: the window is navigated but not
    // brought forward.
    EXPECT_EQ(t.log("main"), (std::vector<std::string>{nav, nav}));
    EXPECT_TRUE(t.log("update-pill").empty());

    ::setenv("ORVANE_DESKTOP_ORIGIN", "http://localhost:8080", 1);
    EXPECT_EQ(value_of("main", "open_app"), Json(nullptr));
    ::unsetenv("ORVANE_DESKTOP_ORIGIN");
    EXPECT_EQ(t.log("main").back(), "navigate http://localhost:8080/dashboard?source=desktop");
}

// The caller names no window, yet the command still answers null and navigates main exactly once.
TEST_F(Dispatcher, OpenAppNeedsOnlyTheApplicationNotACallingWindow) {
    auto d = dispatch(t, "no-such-window", "open_app");
    ASSERT_TRUE(d.answer->has_value());
    EXPECT_EQ(**d.answer, Json(nullptr));
    EXPECT_EQ(t.log("main").size(), 1u);
}

TEST_F(Dispatcher, OpenAppAnswersTheNavigationErrorOrTheMissingWindow) {
    // An injected failure on one window operation; its text comes back unchanged as the command's
    // error.
    t.backend->window("main")->failures["navigate"] = "navigation refused";
    EXPECT_EQ(error_of("main", "open_app"), "navigation refused");

    // The close only takes effect on pump; only after that does `get_window` find nothing.
    ASSERT_TRUE(t.handle().get_window("main")->close());
    t.backend->pump();
    ASSERT_FALSE(t.handle().get_window("main"));
    EXPECT_EQ(error_of("update-pill", "open_app"), "Fenêtre principale introuvable.");
}

TEST_F(Dispatcher, SetDockBadgeClearsAtZeroCapsAt999AndRefusesAnythingButAU32) {
    struct Case {
        std::string args;
        // Each entry is cleared first, so the log holds only the one entry this call wrote.
        std::optional<std::string> badge;  // the window's log entry; none: argument error
    };
    // Examples: 1000 and 4294967295 (the largest u32) are both capped to "badge 999", while
    // 4294967296, one past it, is refused. -0, 1.0 and 1e2 are refused even though their values
    // are whole, so the JSON number's form matters, not just its value.
    const Case cases[] = {
        {R"({"count":0})", "badge none"},
        {R"({"count":1})", "badge 1"},
        {R"({"count":998})", "badge 998"},
        {R"({"count":999})", "badge 999"},
        {R"({"count":1000})", "badge 999"},
        {R"({"count":4294967295})", "badge 999"},
        {R"({"count":7,"other":"x"})", "badge 7"},
        {R"({"count":4294967296})", std::nullopt},
        {R"({"count":-1})", std::nullopt},
        {R"({"count":-0})", std::nullopt},
        {R"({"count":2.5})", std::nullopt},
        {R"({"count":1.0})", std::nullopt},
        {R"({"count":1e2})", std::nullopt},
        {R"({"count":"3"})", std::nullopt},
        {R"({"count":null})", std::nullopt},
        {R"({"count":true})", std::nullopt},
        {R"({"count":[1]})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"Count":3})", std::nullopt},
    };
    for (const auto& c : cases) {
        t.log("main").clear();
        auto r = t.call("main", "set_dock_badge", c.args);
        ASSERT_TRUE(r) << c.args;
        if (c.badge) {
            EXPECT_EQ(r->value_or(Json("<error>")), Json(nullptr)) << c.args;
            EXPECT_EQ(t.log("main"), (std::vector<std::string>{*c.badge})) << c.args;
        } else {
            ASSERT_FALSE(r->has_value()) << c.args;
            // The argument error names both the field and the command in backticks.
            EXPECT_TRUE(contains(r->error().message, "`count`")) << r->error().message;
            EXPECT_TRUE(contains(r->error().message, "`set_dock_badge`")) << r->error().message;
            EXPECT_TRUE(t.log("main").empty()) << c.args;
        }
    }
}

TEST_F(Dispatcher, SetDockBadgeAnswersThePlatformError) {
    t.backend->window("main")->failures["badge"] = "no badge here";
    EXPECT_EQ(error_of("main", "set_dock_badge", R"({"count":3})"), "no badge here");
}

// The pill calling with a bad `count` gets the argument error, but with a good one gets the
// main-only error, so arguments are decoded before the window guard. Labels that differ only by
// case, a trailing space or a suffix fail the guards, so window labels are compared exactly.
TEST_F(Dispatcher, ArgumentErrorsComeBeforeTheWindowGuard) {
    struct Case {
        std::string caller;
        std::string command;
        std::string args;
        // With `exact` false, the error must contain this part and also the command name in
        // backticks.
        std::string expected;  // exact text, or a part of the argument error
        bool exact;
    };
    const std::string good_payload = R"({"payload":{"title":"t","body":"b"}})";
    const Case cases[] = {
        {"update-pill", "set_dock_badge", R"({"count":-1})", "`count`", false},
        {"update-pill", "set_dock_badge", "{}", "`count`", false},
        {"update-pill", "set_dock_badge", R"({"count":1})", kMainOnly, true},
        {"update-pill", "notify_desktop", "{}", "`payload`", false},
        {"update-pill", "notify_desktop", R"({"payload":"text"})", "`payload`", false},
        {"update-pill", "notify_desktop", good_payload, kMainOnly, true},
        {"update-pill", "open_notification_settings", "{}", kMainOnly, true},
        {"Main", "set_dock_badge", R"({"count":1})", kMainOnly, true},
        {"Main", "notify_desktop", good_payload, kMainOnly, true},
        {"main ", "open_notification_settings", "{}", kMainOnly, true},
        {"main", "open_update_notes", "{}", kPillOnly, true},
        {"main", "get_pending_update", "{}", kPillOnly, true},
        {"main", "dismiss_update_pill", "{}", kPillOnly, true},
        {"Update-pill", "get_pending_update", "{}", kPillOnly, true},
        {"update-pill-2", "dismiss_update_pill", "{}", kPillOnly, true},
    };
    // The look-alike windows really exist, so every refusal comes from the label check and not
    // from a missing window.
    t.open_window("Main");
    t.open_window("main ");
    t.open_window("Update-pill");
    t.open_window("update-pill-2");
    // A pending update is held, so a dismiss that slipped past the guard would show up as
    // `dismissed` turning true below.
    manage_state();
    hold_update("1.2.4", "Corrections");
    for (const auto& c : cases) {
        std::string error = error_of(c.caller, c.command, c.args);
        if (c.exact) {
            EXPECT_EQ(error, c.expected) << c.caller << " " << c.command << " " << c.args;
        } else {
            EXPECT_TRUE(contains(error, c.expected)) << c.command << " " << c.args << ": " << error;
            EXPECT_TRUE(contains(error, "`" + c.command + "`")) << error;
        }
    }
    // Nothing was done by any of them.
    EXPECT_TRUE(t.effects->empty());
    for (const char* label : {"main", "update-pill", "Main", "main ", "Update-pill", "update-pill-2"}) {
        EXPECT_TRUE(t.log(label).empty()) << label;
    }
    EXPECT_FALSE(state->pending->dismissed);
}

// The caller names no existing window, and the arguments are empty, which `set_dock_badge` and
// `notify_desktop` alone would refuse. The error still names `window` for each command, so the
// calling window is decoded before the arguments.
TEST_F(Dispatcher, TheCallingWindowIsDecodedFirst) {
    for (const char* command : {"set_dock_badge", "notify_desktop", "open_notification_settings",
                                "open_update_notes", "get_pending_update", "dismiss_update_pill"}) {
        auto d = dispatch(t, "gone", command);
        ASSERT_TRUE(d.handled);
        ASSERT_TRUE(d.answer->has_value()) << command;
        ASSERT_FALSE(d.answer->value().has_value()) << command;
        const std::string& error = d.answer->value().error().message;
        EXPECT_TRUE(contains(error, "`window`")) << error;
        EXPECT_TRUE(contains(error, std::string("`") + command + "`")) << error;
    }
    EXPECT_TRUE(t.effects->empty());
}

// The opener records an "open …" entry in the effects log; its failure text is answered unchanged.
TEST_F(Dispatcher, OpenNotificationSettingsHandsTheSettingsAddressToTheOpener) {
    EXPECT_EQ(value_of("main", "open_notification_settings"), Json(nullptr));
    EXPECT_EQ(*t.effects, (EffectLog{"open ms-settings:notifications"}));
    t.opener->failure = "no handler for ms-settings";
    EXPECT_EQ(error_of("main", "open_notification_settings"), "no handler for ms-settings");
}

// The entries come in this exact order, and the pill itself gets no entry.
TEST_F(Dispatcher, OpenUpdateNotesBringsMainBackOnTheNotesAndLeavesThePill) {
    EXPECT_EQ(value_of("update-pill", "open_update_notes"), Json(nullptr));
    EXPECT_EQ(t.log("main"),
              (std::vector<std::string>{"navigate " + kBuiltin + "/nouveautes", "unminimize", "show", "focus"}));
    EXPECT_TRUE(t.log("update-pill").empty());
}

TEST_F(Dispatcher, OpenUpdateNotesAnswersNullWithoutAMainWindowOrWhenItsStepsFail) {
    // Failures on two of the steps still answer null, so step errors are not reported to the page.
    t.backend->window("main")->failures = {{"navigate", "x"}, {"show", "x"}};
    EXPECT_EQ(value_of("update-pill", "open_update_notes"), Json(nullptr));
    ASSERT_TRUE(t.handle().get_window("main")->close());
    t.backend->pump();
    EXPECT_EQ(value_of("update-pill", "open_update_notes"), Json(nullptr));
}

// Null both without managed state and with state but nothing pending; the last check pins the
// exact bytes sent.
TEST_F(Dispatcher, GetPendingUpdateAnswersNullWithoutStateOrWithNothingPending) {
    EXPECT_EQ(value_of("update-pill", "get_pending_update"), Json(nullptr));
    manage_state();
    EXPECT_EQ(value_of("update-pill", "get_pending_update"), Json(nullptr));
    EXPECT_EQ(t.backend->last_reply_text, "null");
}

// A dismissed update is still returned, with only the `version` and `notes` keys.
TEST_F(Dispatcher, GetPendingUpdateAnswersVersionAndNotesDismissedOrNot) {
    manage_state();
    hold_update("1.2.4", "", true);
    EXPECT_EQ(value_of("update-pill", "get_pending_update"), Json::parse(R"({"version":"1.2.4","notes":""})"));
    // The page receives these bytes: "version" first.
    EXPECT_EQ(t.backend->last_reply_text, R"({"version":"1.2.4","notes":""})");
    // A newline, a quote, a backslash and non-ASCII text must round-trip through the reply's JSON
    // escaping.
    hold_update("2.0.0-beta.1", "Améliorations\n\"rapides\" \\ 😀");
    EXPECT_EQ(value_of("update-pill", "get_pending_update"),
              Json::parse(R"({"version":"2.0.0-beta.1","notes":"Améliorations\n\"rapides\" \\ 😀"})"));
    EXPECT_TRUE(t.log("update-pill").empty());
}

TEST_F(Dispatcher, DismissMarksThePendingUpdateAndClosesThePillAfterAnswering) {
    manage_state();
    hold_update("1.2.4", "Corrections");
    // Dispatched directly, so the test can see that the answer exists before any pump runs.
    auto d = dispatch(t, "update-pill", "dismiss_update_pill");
    ASSERT_TRUE(d.answered_on_return);
    EXPECT_EQ(**d.answer, Json(nullptr));
    EXPECT_TRUE(state->pending->dismissed);
    // The close is queued: the pill is still there when the page gets its answer.
    EXPECT_TRUE(t.log("update-pill").empty());
    EXPECT_TRUE(t.handle().get_window("update-pill"));
    // Running the queued close now produces the single "close" entry and destroys the window.
    t.backend->pump();
    EXPECT_EQ(t.log("update-pill"), (std::vector<std::string>{"close"}));
    EXPECT_TRUE(t.backend->window("update-pill")->destroyed);
    EXPECT_FALSE(t.handle().get_window("update-pill"));
    EXPECT_TRUE(t.log("main").empty());
}

// Without state, dismiss still closes the pill. The pill is then reopened to test managed state
// with nothing pending, which stays empty.
TEST_F(Dispatcher, DismissClosesThePillWhenNothingIsPendingOrThereIsNoState) {
    EXPECT_EQ(value_of("update-pill", "dismiss_update_pill"), Json(nullptr));
    EXPECT_TRUE(t.backend->window("update-pill")->destroyed);

    t.open_window("update-pill", false);
    manage_state();
    EXPECT_EQ(value_of("update-pill", "dismiss_update_pill"), Json(nullptr));
    EXPECT_FALSE(state->pending);
    EXPECT_FALSE(t.handle().get_window("update-pill"));
}

// A failed close is not reported: the answer is still null and the mark is already set.
TEST_F(Dispatcher, DismissAnswersNullWhenTheCloseFails) {
    manage_state();
    hold_update("1.2.4", "");
    t.backend->window("update-pill")->failures["close"] = "cannot close";
    EXPECT_EQ(value_of("update-pill", "dismiss_update_pill"), Json(nullptr));
    EXPECT_TRUE(state->pending->dismissed);
}

TEST_F(Dispatcher, InstallPendingUpdateIsHandedOverWholeAndAnsweredLater) {
    manage_state();
    hold_update("1.2.4", "");
    // The extra argument is ignored. The reply is carried off unanswered and filled in only when
    // the pump runs the deferred work.
    auto d = dispatch(t, "update-pill", "install_pending_update", Json{{"unused", 1}});
    EXPECT_TRUE(d.handled);
    EXPECT_FALSE(d.answered_on_return);
    EXPECT_FALSE(d.answer->has_value());
    t.backend->pump();
    // A record without its package is nothing to install: dropped, answered null.
    ASSERT_TRUE(d.answer->has_value());
    ASSERT_TRUE(d.answer->value().has_value());
    EXPECT_EQ(d.answer->value().value(), Json(nullptr));
    // The pending record is cleared rather than kept.
    EXPECT_FALSE(state->pending);
}

}  // namespace
}  // namespace orvane::testing
