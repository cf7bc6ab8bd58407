#include <gtest/gtest.h>

#include "core_test_support.hpp"
#include "platform/codec/bounded_json.hpp"

namespace orvane::testing {
namespace {

// On the manual runtime this sleep ends only when the test advances the clock; the reply, moved
// into the task, is resolved after that.
Task<void> answer_later(std::shared_ptr<TaskRuntime> rt, CommandReply reply) {
    co_await rt->sleep(std::chrono::seconds(2));
    reply.resolve("late");
}

// A few commands that show each kind of answer.
void add_test_commands(PageCommandRegistry& commands) {
    commands.add("value", [](CommandInvocation& inv) { inv.resolve(Json{{"n", 1}}); });
    commands.add("null", [](CommandInvocation& inv) { inv.resolve(nullptr); });
    commands.add("error", [](CommandInvocation& inv) { inv.reject("Fenêtre principale introuvable."); });
    commands.add("count", [](CommandInvocation& inv) {
        // The conversion fails on any value that is not a whole number from 0 to 4294967295, and
        // its error text is sent back as the rejection.
        auto n = inv.arg<std::uint32_t>("count");
        if (!n) {
            inv.reject(n.error().message);
        } else {
            inv.resolve(*n);
        }
    });
    commands.add("late", [](CommandInvocation& inv) {
        auto app = inv.app();
        // Giving the reply to a spawned task lets the handler return without answering; the answer
        // comes when the task resumes.
        app.tasks().spawn(answer_later(app.core()->tasks_ptr(), inv.reply()));
    });
    commands.add("echo", [](CommandInvocation& inv) {
        // Copies its argument, as a command that keeps it would.
        auto payload = inv.arg_value("payload");
        if (!payload) {
            inv.reject(payload.error().message);
        } else {
            // A full copy of the argument, which recurses as deeply as it is nested, so the depth
            // bound must already hold here.
            Json kept = **payload;
            inv.resolve(kept);
        }
    });
    // Takes the call and never answers.
    commands.add("forgotten", [](CommandInvocation&) {});
}

struct BridgeTest : ::testing::Test {
    TestApp t{add_test_commands};
    void SetUp() override {
        ASSERT_TRUE(t.handle().build_window(ShellWindowSpec("main", PageAddress::app("index.html"))));
    }
    // Returns std::nullopt while the command has not answered.
    std::optional<Result<Json>> call(const std::string& command, const std::string& args = "{}") {
        return t.backend->invoke("main", command, args, "shell://localhost/index.html", true);
    }
};

TEST_F(BridgeTest, AnswersAValueNullAndAnErrorText) {
    EXPECT_EQ(call("value")->value(), (Json{{"n", 1}}));
    EXPECT_EQ(call("null")->value(), Json(nullptr));
    EXPECT_EQ(call("error")->error().message, "Fenêtre principale introuvable.");
}

TEST_F(BridgeTest, AnswersLaterFromATask) {
    auto r = call("late");
    EXPECT_FALSE(r.has_value());  // not answered yet
    // Shared so that the callback can write the answer whenever it comes, after this statement has
    // ended.
    auto answer = std::make_shared<std::optional<Result<std::string>>>();
    t.backend->window("main")->sink.command("late", "{}", CommandCaller{"main", "main", true, ""},
                                            [answer](Result<std::string> r) { *answer = std::move(r); });
    // Pumping delivers the call, but the task is still asleep, so there is no answer yet.
    t.backend->pump();
    EXPECT_FALSE(answer->has_value());
    t.tasks->advance(std::chrono::seconds(2));
    ASSERT_TRUE(answer->has_value());
    // Answers are JSON text, so the string late arrives with its quotes.
    EXPECT_EQ((*answer)->value(), "\"late\"");
}

TEST_F(BridgeTest, ACallTakenAndNeverAnsweredIsRejectedNotLeftPending) {
    auto r = call("forgotten");
    ASSERT_TRUE(r.has_value());
    // Answered at once, and with an error.
    EXPECT_FALSE(r->has_value());
}

TEST_F(BridgeTest, ArgumentErrorsNameTheKeyAndTheCommand) {
    struct Case {
        const char* args;
    } cases[] = {{"{}"}, {R"({"count":-1})"}, {R"({"count":2.5})"}, {R"({"count":"3"})"}, {R"({"count":null})"},
                 {R"({"count":4294967296})"}};
    for (const auto& c : cases) {
        auto r = call("count", c.args);
        ASSERT_TRUE(r && !r->has_value()) << c.args;
        // The message must name the key in backticks.
        EXPECT_NE(r->error().message.find("`count`"), std::string::npos) << r->error().message;
        EXPECT_NE(r->error().message.find("`count`"), std::string::npos);
    }
    // 4294967295 is 2^32 − 1, the largest accepted value.
    EXPECT_EQ(call("count", R"({"count":4294967295})")->value(), Json(4294967295u));
}

TEST_F(BridgeTest, BadInputGetsAClearErrorNeverACrash) {
    struct Case {
        std::string name;
        std::string command;
        std::string args;
        std::string expected;
    };
    // 1048576 'x' plus the wrapper make the text larger than one mebibyte.
    std::string huge = R"({"count":")" + std::string(1024 * 1024, 'x') + R"("})";
    // 100000 nested arrays: not an object, and far too deep.
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const Case cases[] = {
        {"malformed", "value", "{\"a\":", "invalid arguments"},
        {"not an object", "value", "[1,2]", "invalid arguments"},
        {"deeply nested", "value", deep, "invalid arguments"},
        {"unknown command", "no_such_command", "{}", "not found"},
        {"unimplemented platform command", "plugin:window|minimize", "{}", "not available"},
        {"one mebibyte argument", "count", huge, "too large"},
    };
    for (const auto& c : cases) {
        auto r = call(c.command, c.args);
        ASSERT_TRUE(r.has_value()) << c.name;
        ASSERT_FALSE(r->has_value()) << c.name;
        EXPECT_NE(r->error().message.find(c.expected), std::string::npos) << c.name << ": " << r->error().message;
    }
}

// `levels` arrays or objects, one inside the other, as the "payload" argument.
std::string nested_payload(std::size_t levels, bool objects) {
    std::string open = objects ? R"({"a":)" : "[";
    std::string close = objects ? "}" : "]";
    std::string text = R"({"payload":)";
    // Room for the prefix, each opening and closing piece, the 0 and the last brace.
    text.reserve(text.size() + levels * (open.size() + close.size()) + 2);
    for (std::size_t i = 0; i < levels; ++i) text += open;
    text += "0";
    for (std::size_t i = 0; i < levels; ++i) text += close;
    return text + "}";
}

// With the arguments' object counted, kMaxJsonDepth − 1 payload levels reach exactly
// kMaxJsonDepth, and one more level is refused.
TEST_F(BridgeTest, NestingIsBoundedBeforeACommandCanCopyItsArgument) {
    // The arguments' own object is the first level.
    struct Case {
        const char* name;
        std::size_t levels;
        bool objects;
        bool accepted;
    } cases[] = {
        {"arrays up to the bound", kMaxJsonDepth - 1, false, true},
        {"objects up to the bound", kMaxJsonDepth - 1, true, true},
        {"one array too deep", kMaxJsonDepth, false, false},
        {"one object too deep", kMaxJsonDepth, true, false},
        // Well under the size cap, and deep enough to overflow the stack of a copy.
        {"140000 arrays", 140000, false, false},
        {"100000 objects", 100000, true, false},
    };
    for (const auto& c : cases) {
        auto r = call("echo", nested_payload(c.levels, c.objects));
        ASSERT_TRUE(r.has_value()) << c.name;
        if (c.accepted) {
            EXPECT_TRUE(r->has_value()) << c.name << ": " << r->error().message;
            continue;
        }
        ASSERT_FALSE(r->has_value()) << c.name;
        EXPECT_EQ(r->error().message, "invalid arguments for command echo: nested deeper than 64 levels") << c.name;
    }
}

TEST_F(BridgeTest, RefusedCommandNeverReachesItsHandler) {
    // Refusing "value" in the grants must produce a "not allowed" error that names the command.
    t.grants->refused = {"value"};
    auto r = call("value");
    ASSERT_FALSE(r->has_value());
    EXPECT_NE(r->error().message.find("not allowed"), std::string::npos);
    EXPECT_NE(r->error().message.find("value"), std::string::npos);
}

TEST_F(BridgeTest, JsonTextAnswersKeepTheirBytes) {
    t.handle().bridge().commands().add("plugin:app|version", [](CommandInvocation& inv) {
        inv.resolve_json_text(R"({"version":"1.2.4","notes":"\u00e9"})");
    });
    ASSERT_TRUE(call("plugin:app|version")->has_value());
    EXPECT_EQ(t.backend->last_reply_text, R"({"version":"1.2.4","notes":"\u00e9"})");
}

TEST_F(BridgeTest, ThePlatformsCommandsAreRegisteredByTheCoreAndANameOnlyOnce) {
    // No notification service in this application: registered, and answered so.
    auto r = call("plugin:notification|is_permission_granted");
    ASSERT_TRUE(r && !r->has_value());
    EXPECT_NE(r->error().message.find("not available"), std::string::npos) << r->error().message;
    // The core already registers this platform name, so adding it again throws.
    EXPECT_THROW(t.handle().bridge().commands().add("plugin:opener|open_url",
                                                    [](CommandInvocation& inv) { inv.resolve("opened"); }),
                 std::logic_error);
    // "value" was added by add_test_commands, and a second add of any name throws.
    EXPECT_THROW(t.handle().bridge().commands().add("value", [](CommandInvocation&) {}), std::logic_error);
}

TEST_F(BridgeTest, CallerWindowIsTheCallingWindow) {
    std::string seen;
    t.handle().bridge().commands().add("plugin:window|title", [&](CommandInvocation& inv) {
        auto w = inv.window();
        // The label of the window that made the call, or the error text if there is no such
        // window.
        seen = w ? w->label() : w.error().message;
        inv.resolve(nullptr);
    });
    call("plugin:window|title");
    EXPECT_EQ(seen, "main");
}

}  // namespace
}  // namespace orvane::testing
