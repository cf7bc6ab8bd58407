#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "shell/desktop_notification.hpp"
#include "shell/notification_text.hpp"
#include "shell_test_app.hpp"

namespace orvane::testing {
namespace {

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(DesktopNotificationReader, AcceptsTheObjectAndArrayForms) {
    struct Case {
        const char* json;
        DesktopNotification expected;
    };
    const Case cases[] = {
        {R"({"title":"T","body":"B"})", {"T", "B", "", true}},
        {R"({"title":"T","body":"B","sound":false})", {"T", "B", "", false}},
        {R"({"title":"T","body":"B","url":"https://example.com/x","sound":true})",
         {"T", "B", "https://example.com/x", true}},
        // Other keys are skipped whatever their value, a key's letter case included.
        {R"({"title":"T","body":"B","icon":{"x":[1,null]},"Title":5,"SOUND":"no","extra":null})", {"T", "B", "", true}},
        {R"({"title":"","body":""})", {"", "", "", true}},
        {R"(["T","B"])", {"T", "B", "", true}},
        {R"(["T","B",""])", {"T", "B", "", true}},
        {R"(["T","B","",false])", {"T", "B", "", false}},
        {R"(["T","B","u",true])", {"T", "B", "u", true}},
    };
    for (const auto& c : cases) {
        auto r = read_desktop_notification(Json::parse(c.json));
        ASSERT_TRUE(r) << c.json << ": " << r.error().message;
        EXPECT_EQ(r->title, c.expected.title) << c.json;
        EXPECT_EQ(r->body, c.expected.body) << c.json;
        EXPECT_EQ(r->url, c.expected.url) << c.json;
        EXPECT_EQ(r->sound, c.expected.sound) << c.json;
    }
}

TEST(DesktopNotificationReader, ReportsTheFirstFaultMet) {
    struct Case {
        const char* json;
        std::string error;  // exact
    };
    const Case cases[] = {
        {R"({"title":"T","body":"B","url":null})", "invalid type for field `url`: null, expected a string"},
        {R"({"title":"T","body":"B","url":5})", "invalid type for field `url`: integer `5`, expected a string"},
        {R"({"title":"T","body":"B","sound":"true"})",
         "invalid type for field `sound`: string \"true\", expected a boolean"},
        {R"({"title":"T","body":"B","sound":null})", "invalid type for field `sound`: null, expected a boolean"},
        {R"({"title":"T","body":"B","sound":1})", "invalid type for field `sound`: integer `1`, expected a boolean"},
        {R"({"title":null,"body":"B"})", "invalid type for field `title`: null, expected a string"},
        {R"({"title":["T"],"body":"B"})", "invalid type for field `title`: sequence, expected a string"},
        {R"({"title":"T","body":{}})", "invalid type for field `body`: map, expected a string"},
        {R"({"title":"T","body":2.5})", "invalid type for field `body`: floating point `2.5`, expected a string"},
        {R"({"Title":"T","body":"B"})", "missing field `title`"},
        {R"({"title":"T"})", "missing field `body`"},
        {R"({})", "missing field `title`"},
        {R"({"url":"u","sound":true})", "missing field `title`"},
        // Keys in byte order: "body" < "sound" < "title" < "url"; missing fields last.
        {R"({"body":5})", "invalid type for field `body`: integer `5`, expected a string"},
        {R"({"title":5,"body":6})", "invalid type for field `body`: integer `6`, expected a string"},
        {R"({"url":1,"title":2,"sound":"s"})", "invalid type for field `sound`: string \"s\", expected a boolean"},
        {R"({"url":1,"body":"B"})", "invalid type for field `url`: integer `1`, expected a string"},
        {R"([])", "invalid length 0, expected struct DesktopNotification with 4 elements"},
        {R"(["T"])", "invalid length 1, expected struct DesktopNotification with 4 elements"},
        {R"([5])", "invalid type for field `title`: integer `5`, expected a string"},
        {R"(["T",null])", "invalid type for field `body`: null, expected a string"},
        {R"(["T","B",null])", "invalid type for field `url`: null, expected a string"},
        {R"(["T","B","","false"])", "invalid type for field `sound`: string \"false\", expected a boolean"},
        {R"(["T","B","",true,"x"])", "invalid length 5, expected fewer elements in array"},
        {R"(["T","B","",true,null,null])", "invalid length 6, expected fewer elements in array"},
        // The first four are read, and their types tested, before the length.
        {R"(["T","B","","no","x"])", "invalid type for field `sound`: string \"no\", expected a boolean"},
        {R"("text")", "invalid type: string \"text\", expected struct DesktopNotification"},
        {R"(null)", "invalid type: null, expected struct DesktopNotification"},
        {R"(7)", "invalid type: integer `7`, expected struct DesktopNotification"},
        {R"(-7.5)", "invalid type: floating point `-7.5`, expected struct DesktopNotification"},
        {R"(true)", "invalid type: boolean `true`, expected struct DesktopNotification"},
    };
    for (const auto& c : cases) {
        auto r = read_desktop_notification(Json::parse(c.json));
        ASSERT_FALSE(r) << c.json;
        EXPECT_EQ(r.error().message, c.error) << c.json;
    }
}

TEST(NotificationText, TrimsUnicodeWhiteSpaceAndFallsBack) {
    // Every White_Space code point, and a few look-alikes that are not.
    const std::string all_white = "\t\n\v\f\r \u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007"
                                  "\u2008\u2009\u200A\u2028\u2029\u202F\u205F\u3000";
    struct Case {
        std::string title;
        std::string expected;
    };
    const Case cases[] = {
        {"", "Orvane"},
        {" \t  \t", "Orvane"},
        {all_white, "Orvane"},
        {all_white + "x" + all_white, "x"},
        {"  Nouveau message  ", "Nouveau message"},
        {"\u200Bmot\u200B", "\u200Bmot\u200B"},
        {"\uFEFFmot\u180E", "\uFEFFmot\u180E"},
        {"\x01mot\x1f", "\x01mot\x1f"},
        {" ligne 1\n\tligne 2 ", "ligne 1\n\tligne 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(notification_title(c.title), c.expected) << c.title;
    EXPECT_EQ(notification_body("\u00A0\u3000\u00A0"), "Nouvelle activité dans Orvane.");
    EXPECT_EQ(notification_body(""), "Nouvelle activité dans Orvane.");
    EXPECT_EQ(notification_body(all_white), "Nouvelle activité dans Orvane.");
    EXPECT_EQ(kNotificationDefaultBody.size(), 31u);
}

TEST(NotificationText, CutsAfterTheLimitInScalarValues) {
    struct Case {
        std::string name;
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    const std::string emoji = "\U0001F600";
    const std::string e_acute_combining = "e\u0301";
    const Case cases[] = {
        {"121 letters", repeat("a", 121), 120, repeat("a", 120)},
        {"120 letters", repeat("a", 120), 120, repeat("a", 120)},
        {"120 e-acute (240 bytes)", repeat("é", 120), 120, repeat("é", 120)},
        {"121 e-acute", repeat("é", 121), 120, repeat("é", 120)},
        {"130 emoji", repeat(emoji, 130), 120, repeat(emoji, 120)},
        {"combining accent counts as two", repeat(e_acute_combining, 61), 120, repeat(e_acute_combining, 60)},
        {"cut between a letter and its accent", "x" + repeat(e_acute_combining, 60), 120,
         "x" + repeat(e_acute_combining, 59) + "e"},
        {"120th is a space", repeat("a", 119) + " suite", 120, repeat("a", 119) + " "},
        {"trimmed before the cut", "   " + repeat("b", 121) + "   ", 120, repeat("b", 120)},
        {"body of 240", repeat("c", 240), 240, repeat("c", 240)},
        {"body of 241", repeat("c", 241), 240, repeat("c", 240)},
        {"body of 241 three-byte", repeat("€", 241), 240, repeat("€", 240)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(notification_text(c.text, c.limit, "fallback"), c.expected) << c.name;
    }
    EXPECT_EQ(notification_title(repeat("a", 200)).size(), 120u);
    EXPECT_EQ(notification_body(repeat("a", 300)).size(), 240u);
}

class NotifyDesktop : public ::testing::Test {
protected:
    void SetUp() override { t.open_window("main"); }
    std::optional<Result<Json>> notify(const std::string& payload) {
        return t.call("main", "notify_desktop", R"({"payload":)" + payload + "}");
    }
    ShellTestApp t;
};

TEST_F(NotifyDesktop, ShowsTheTrimmedTextsWithTheDefaultSound) {
    auto r = notify(R"({"title":"  Nouvel appel ","body":"\u00a0Client A\n","url":"https://x.example/calls"})");
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ(r->value(), Json(nullptr));
    ASSERT_EQ(t.toast->shown.size(), 1u);
    EXPECT_EQ(t.toast->shown[0].title, "Nouvel appel");
    EXPECT_EQ(t.toast->shown[0].body, "Client A");
    EXPECT_EQ(t.toast->shown[0].sound, std::optional<std::string>("Default"));
}

TEST_F(NotifyDesktop, NamesNoSoundWhenAskedAndUsesTheDefaultsForBlankTexts) {
    ASSERT_TRUE(notify(R"([" ", "\t", "", false])")->has_value());
    ASSERT_EQ(t.toast->shown.size(), 1u);
    EXPECT_EQ(t.toast->shown[0].title, "Orvane");
    EXPECT_EQ(t.toast->shown[0].body, "Nouvelle activité dans Orvane.");
    EXPECT_FALSE(t.toast->shown[0].sound);
}

TEST_F(NotifyDesktop, AsksForAttentionOnlyWhenMainHasNotTheFocusAndAfterShowing) {
    const std::string payload = R"({"title":"T","body":"B"})";
    struct Case {
        std::string name;
        bool focused;
        bool minimized;
        bool focus_query_fails;
        bool attention_fails;
        std::vector<std::string> window_effects;
    };
    const Case cases[] = {
        {"focused", true, false, false, false, {}},
        {"in the background", false, false, false, false, {"attention informational"}},
        {"minimised", false, true, false, false, {"attention informational"}},
        {"focus question fails", true, false, true, false, {"attention informational"}},
        // The request fails: nothing is recorded, and the answer is still null.
        {"attention request fails", false, false, false, true, {}},
    };
    for (const auto& c : cases) {
        t.effects->clear();
        auto w = t.backend->window("main");
        w->log.clear();
        w->focused = c.focused;
        w->minimized = c.minimized;
        w->failures.clear();
        if (c.focus_query_fails) w->failures["focused?"] = "no answer";
        if (c.attention_fails) w->failures["attention"] = "refused";
        auto r = notify(payload);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->value_or(Json("<error>")), Json(nullptr)) << c.name;
        EXPECT_EQ(*t.effects, EffectLog{"toast"}) << c.name;
        EXPECT_EQ(w->log, c.window_effects) << c.name;
    }
}

TEST_F(NotifyDesktop, AFailedShowIsTheAnswerAndAsksNoAttention) {
    t.backend->window("main")->focused = false;
    t.toast->failure = "no notification daemon";
    t.backend->window("main")->log.clear();
    auto r = notify(R"({"title":"T","body":"B"})");
    ASSERT_TRUE(r && !r->has_value());
    EXPECT_EQ(r->error().message, "no notification daemon");
    EXPECT_TRUE(t.effects->empty());
    EXPECT_TRUE(t.backend->window("main")->log.empty());
}

// The notification service answers on its own time: the page's answer, and
// the attention request, wait for it, and the loop runs on meanwhile.
TEST_F(NotifyDesktop, ThePageIsAnsweredWhenTheNotificationServiceHasAnswered) {
    struct Case {
        std::string name;
        std::optional<std::string> failure;
        std::vector<std::string> window_effects;
    } cases[] = {
        {"accepted", std::nullopt, {"attention informational"}},
        {"failed", "the notification could not be shown: Timeout was reached", {}},
    };
    for (const auto& c : cases) {
        auto w = t.backend->window("main");
        w->focused = false;
        w->log.clear();
        t.toast->hold = true;
        t.toast->failure = c.failure;
        auto answer = std::make_shared<std::optional<Result<std::string>>>();
        w->sink.command("notify_desktop", R"({"payload":{"title":"T","body":"B"}})",
                        CommandCaller{"main", "main", false, "https://orvane.fr/dashboard"},
                        [answer](Result<std::string> r) { *answer = std::move(r); });
        t.backend->pump();
        EXPECT_FALSE(answer->has_value()) << c.name << ": answered before the service did";
        EXPECT_TRUE(w->log.empty()) << c.name;
        ASSERT_EQ(t.toast->held.size(), 1u) << c.name;

        t.toast->answer_held();
        t.backend->pump();
        ASSERT_TRUE(answer->has_value()) << c.name;
        if (c.failure) {
            ASSERT_FALSE((*answer)->has_value()) << c.name;
            EXPECT_EQ((*answer)->error().message, *c.failure) << c.name;
        } else {
            EXPECT_EQ((*answer)->value_or("<error>"), "null") << c.name;
        }
        EXPECT_EQ(w->log, c.window_effects) << c.name;
    }
}

TEST_F(NotifyDesktop, AReaderErrorIsTheBridgesArgumentErrorForPayload) {
    for (const char* payload : {R"({"body":"B"})", R"(["T"])", R"(null)", R"({"title":"T","body":"B","url":null})"}) {
        auto r = notify(payload);
        ASSERT_TRUE(r && !r->has_value()) << payload;
        EXPECT_TRUE(contains(r->error().message, "`payload`")) << r->error().message;
        EXPECT_TRUE(contains(r->error().message, "`notify_desktop`")) << r->error().message;
    }
    auto r = notify(R"(["T"])");
    EXPECT_TRUE(contains(r->error().message, "struct DesktopNotification with 4 elements")) << r->error().message;
    r = t.call("main", "notify_desktop", "{}");
    EXPECT_TRUE(contains(r->error().message, "`payload`")) << r->error().message;
    EXPECT_TRUE(t.toast->shown.empty());
    EXPECT_TRUE(t.effects->empty());
}

}  // namespace
}  // namespace orvane::testing
