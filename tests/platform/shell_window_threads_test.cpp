/*
 * Tests how ShellWindow calls behave depending on the calling thread. On the loop thread they run
 * at once. From other threads they are posted to the core queue and run only when the test backend
 * pumps it. Worker queries block until the loop answers or the queue closes. Every test builds its
 * window through the build helper, which also empties the window's log so assertions see only the
 * test's own calls. Further tests cover destroyed and vetoed windows, label clashes, build
 * failures, run_on_main_thread after the queue closes, and which thread counts as the loop once a
 * built app is run elsewhere.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "core_test_support.hpp"
#include "platform/testing/loop_thread_app.hpp"

namespace orvane::testing {
namespace {

// Building must log exactly one "show" for the new window; clearing the log afterwards lets later
// exact-vector comparisons count only the test's own operations.
ShellWindow build(TestApp& t, const std::string& label) {
    auto w = t.handle().build_window(ShellWindowSpec(label, PageAddress::app("index.html")));
    EXPECT_TRUE(w.has_value());
    EXPECT_EQ(t.backend->window(label)->log, std::vector<std::string>{"show"});
    t.backend->window(label)->log.clear();
    return *w;
}

TEST(ShellWindowThreads, OperationsOnTheLoopRunInline) {
    TestApp t;
    auto w = build(t, "main");
    // The test thread is the loop here, so hide runs inline and its entry is in the log without a
    // pump.
    ASSERT_TRUE(w.hide());
    EXPECT_EQ(t.backend->window("main")->log, std::vector<std::string>{"hide"});
}

TEST(ShellWindowThreads, OperationsOffTheLoopAreQueuedUntilTheLoopRuns) {
    TestApp t;
    auto w = build(t, "main");
    // Off-loop calls report success once queued; joining before the check guarantees both are
    // posted.
    std::thread([&] {
        EXPECT_TRUE(w.hide());
        EXPECT_TRUE(w.set_focus());
    }).join();
    // Nothing reaches the backend until pump runs the queue, which keeps posting order: hide, then
    // focus.
    EXPECT_TRUE(t.backend->window("main")->log.empty());
    t.backend->pump();
    EXPECT_EQ(t.backend->window("main")->log, (std::vector<std::string>{"hide", "focus"}));
}

TEST(ShellWindowThreads, QueryFromAWorkerWaitsForTheLoopsAnswer) {
    TestApp t;
    auto w = build(t, "main");
    // Backend state is set directly so the query has a known answer, true.
    t.backend->window("main")->minimized = true;
    std::atomic<bool> done{false};
    Result<bool> answer = fail("unset");
    std::thread worker([&] {
        answer = w.is_minimized();
        done = true;
    });
    // The test thread must keep pumping, because the worker's is_minimized blocks until the loop
    // runs its posted query; joining first would deadlock.
    while (!done) {
        t.backend->pump();
        std::this_thread::yield();
    }
    worker.join();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(*answer);
}

TEST(ShellWindowThreads, QueryFailsOnceTheLoopHasEnded) {
    TestApp t;
    auto w = build(t, "main");
    // Closing the core queue marks the loop as ended; a worker query then fails with a message
    // containing "ended" instead of waiting.
    t.handle().core()->queue().close();
    Result<bool> answer = true;
    // Run on another thread so the query takes the queued path, not the inline one.
    std::thread([&] { answer = w.is_visible(); }).join();
    ASSERT_FALSE(answer.has_value());
    EXPECT_NE(answer.error().message.find("ended"), std::string::npos);
}

TEST(ShellWindowThreads, QueryWaitingWhenTheLoopEndsFailsInsteadOfHanging) {
    TestApp t;
    auto w = build(t, "main");
    std::atomic<bool> done{false};
    Result<bool> answer = true;
    std::thread worker([&] {
        answer = w.is_visible();
        done = true;
    });
    // The worker has most likely posted its query by now; either way the
    // loop ends without running it and the worker must not hang.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Closing while the worker may be blocked must wake it with an error, otherwise join below
    // never returns.
    t.handle().core()->queue().close();
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_FALSE(answer.has_value());
}

TEST(ShellWindowThreads, OperationsOnADestroyedWindowFail) {
    TestApp t;
    auto w = build(t, "page-0");
    ASSERT_TRUE(w.close());  // queued even on the loop
    // Until the pump runs the close, the window is still registered.
    EXPECT_TRUE(t.handle().get_window("page-0").has_value());
    t.backend->pump();
    EXPECT_FALSE(t.handle().get_window("page-0").has_value());
    // After destruction, both commands and queries through the old handle return errors.
    EXPECT_FALSE(w.show().has_value());
    EXPECT_FALSE(w.is_visible().has_value());
}

TEST(ShellWindowThreads, CloseVetoedByAHandlerKeepsTheWindow) {
    TestApp t;
    auto w = build(t, "main");
    // Only WindowCloseRequested is vetoed; other event kinds pass through untouched.
    w.on_window_event([](const ShellWindowEvent& e) {
        if (auto* close = std::get_if<WindowCloseRequested>(&e)) close->prevent_close();
    });
    ASSERT_TRUE(w.close());
    t.backend->pump();
    // A vetoed close leaves the window registered and its handle still usable.
    EXPECT_TRUE(t.handle().get_window("main").has_value());
    EXPECT_TRUE(w.show().has_value());
}

TEST(ShellWindowThreads, LabelsAreUniqueAndBuildFailuresAreReported) {
    TestApp t;
    build(t, "main");
    // A label already in use cannot be built again.
    EXPECT_FALSE(t.handle().build_window(ShellWindowSpec("main", PageAddress::app("index.html"))).has_value());
    // build_failures makes the test backend refuse this label; its message reaches the caller
    // unchanged and the label stays unregistered.
    t.backend->build_failures["update-pill"] = "no display";
    auto failed = t.handle().build_window(ShellWindowSpec("update-pill", PageAddress::app("update-pill.html")));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "no display");
    EXPECT_FALSE(t.handle().get_window("update-pill").has_value());
}

TEST(ShellWindowThreads, RunOnMainThreadFailsAfterTheLoop) {
    TestApp t;
    int ran = 0;
    // Accepted while the queue is open but runs only at the pump; once the queue is closed the
    // call returns false.
    EXPECT_TRUE(t.handle().run_on_main_thread([&] { ++ran; }));
    t.backend->pump();
    EXPECT_EQ(ran, 1);
    t.handle().core()->queue().close();
    EXPECT_FALSE(t.handle().run_on_main_thread([&] { ++ran; }));
}

// A service whose worker keeps asking whether it runs on the loop, with
// nothing else to order its questions against the loop's moves.
struct LoopAsker : Service {
    // asked counts every question and said_yes counts true answers; both are only read as counts,
    // never used to order other memory.
    std::atomic<long long> asked{0};
    std::atomic<int> said_yes{0};
    std::jthread worker;
    Status setup(AppHandle& app) override {
        // app is captured by value, so the worker asks through its own handle copy rather than a
        // reference into setup's argument.
        worker = std::jthread([this, app](std::stop_token stop) {
            while (!stop.stop_requested()) {
                if (app.is_main_thread()) said_yes.fetch_add(1, std::memory_order_relaxed);
                asked.fetch_add(1, std::memory_order_relaxed);
                std::this_thread::yield();
            }
        });
        return {};
    }
    // Waits (a bounded while) until the worker has asked more than `than` times.
    bool asks_beyond(long long than) const {
        // A 30 s limit turns a stalled worker into a false result instead of a hung test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (asked.load(std::memory_order_relaxed) <= than) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }
};

// Built on one thread and run on another, as the program may be: the loop
// moves to the running thread while a service's worker asks, and from then
// on only the running thread is the loop.
TEST(ShellWindowThreads, TheLoopMovesToTheThreadThatRunsItWhileAWorkerAsks) {
    auto asker = std::make_shared<LoopAsker>();
    std::atomic<bool> setup_on_loop{false};
    // threaded_loop_backend runs the loop on LoopThread's thread, not on the thread that builds
    // the app.
    AppBuilder builder(threaded_loop_backend(), TaskRuntime::create());
    builder.add_service(asker);
    builder.set_setup_hook([&setup_on_loop](AppHandle& app) -> Status {
        setup_on_loop = app.is_main_thread();
        return {};
    });
    ShellContext context;
    context.identifier = "com.example.test";
    context.grants = std::make_shared<AllowAll>();
    auto built = builder.build(std::move(context));
    ASSERT_TRUE(built) << built.error().message;
    App app = std::move(*built);
    // Stopped on every way out, before the application goes.
    struct StopAsking {
        LoopAsker& asker;
        ~StopAsking() {
            asker.worker.request_stop();
            if (asker.worker.joinable()) asker.worker.join();
        }
    } stop_asking{*asker};
    EXPECT_TRUE(app.handle().is_main_thread()) << "the building thread holds the loop until it runs";
    // Confirms the worker is already asking before the loop starts, so its questions overlap the
    // move.
    ASSERT_TRUE(asker->asks_beyond(0));
    {
        LoopThread loop(app);
        // A fresh snapshot makes the wait below require questions asked after the loop began on
        // the new thread.
        const long long before = asker->asked.load(std::memory_order_relaxed);
        ASSERT_TRUE(asker->asks_beyond(before)) << "the worker stopped asking";
        EXPECT_FALSE(app.handle().is_main_thread()) << "the building thread is still taken for the loop";
        loop.stop();
        EXPECT_EQ(loop.code(), 0);
    }
    // The setup hook ran on the running thread and saw itself as the loop.
    EXPECT_TRUE(setup_on_loop) << "the running thread is not taken for the loop";
    // The worker was never told it is the loop, before, during or after the move.
    EXPECT_EQ(asker->said_yes.load(), 0);
}

}  // namespace
}  // namespace orvane::testing
