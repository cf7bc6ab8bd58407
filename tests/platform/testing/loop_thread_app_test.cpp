// The application's end on real threads: the loop on a thread of its own, the
// real task runtime, work in flight when the user quits.

#include "platform/testing/loop_thread_app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "gate.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

// Generous for a loaded machine, far below what the work below would take.
constexpr auto kQuitBound = 2s;

struct ExitProbe : Service {
    std::thread::id loop;
    std::atomic<int> exits{0};
    std::atomic<bool> on_loop{false};
    Status setup(AppHandle&) override {
        loop = std::this_thread::get_id();
        return {};
    }
    void on_exit(AppHandle&) override {
        on_loop = std::this_thread::get_id() == loop;
        ++exits;
    }
};

TEST(LoopThreadApp, AnExitFromAnotherThreadRunsTheExitHooksOnTheLoopOnceAndEndsWithItsCode) {
    auto probe = std::make_shared<ExitProbe>();
    LoopThreadApp app({.configure = [probe](AppBuilder& b) { b.add_service(probe); }});
    ASSERT_TRUE(app.started()) << app.build_error();
    std::thread([h = app.handle()] {
        h.exit(3);
        h.exit(0);  // a second request, as a second signal would make
    }).join();
    EXPECT_EQ(app.wait_for_end(kQuitBound), 3);
    EXPECT_EQ(probe->exits, 1);
    EXPECT_TRUE(probe->on_loop);
}

// What a task awaiting blocking work sees of the application's end.
struct Awaiting {
    std::atomic<bool> work_saw_stop{false};
    std::atomic<bool> work_ended{false};
    std::atomic<bool> task_resumed{false};
    std::weak_ptr<int> task_alive;
};

Task<void> await_work(AppHandle app, std::shared_ptr<int> marker, std::function<void()> work, Awaiting* seen) {
    auto blocking = app.tasks().run_blocking<void>(std::move(work));
    (void)co_await std::move(blocking);
    (void)marker;
    seen->task_resumed = true;
}

// Work that watches the stop request (a transfer) ends at the quit; work that
// does not (an installer) is left running, and the quit does not wait for it.
TEST(LoopThreadApp, AQuitDuringBlockingWorkEndsAtOnceWhetherTheWorkStopsOrNot) {
    for (const bool watches_stop : {true, false}) {
        SCOPED_TRACE(watches_stop ? "work that stops" : "work that runs on");
        auto gate = std::make_shared<Gate>();
        auto seen = std::make_shared<Awaiting>();
        {
            LoopThreadApp app;
            ASSERT_TRUE(app.started()) << app.build_error();
            const std::stop_token stop = app.tasks()->stop_token();
            std::atomic<bool> started{false};
            std::function<void()> work = [gate, seen, stop, watches_stop, &started] {
                started = true;
                if (watches_stop) {
                    const auto deadline = std::chrono::steady_clock::now() + 30s;
                    while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
                        std::this_thread::sleep_for(5ms);
                    }
                    seen->work_saw_stop = stop.stop_requested();
                } else {
                    gate->wait(30s);
                }
                seen->work_ended = true;
            };
            auto marker = std::make_shared<int>(0);
            seen->task_alive = marker;
            app.tasks()->spawn(await_work(app.handle(), std::move(marker), std::move(work), seen.get()));
            for (int i = 0; i < 1000 && !started; ++i) std::this_thread::sleep_for(2ms);
            ASSERT_TRUE(started);

            app.handle().exit(0);
            EXPECT_EQ(app.wait_for_end(kQuitBound), 0) << "the quit waited for the work";
            EXPECT_FALSE(seen->task_resumed);
            EXPECT_TRUE(seen->task_alive.expired()) << "the awaiting task outlived the runtime's shutdown";
            EXPECT_EQ(seen->work_ended.load(), watches_stop);
            EXPECT_EQ(seen->work_saw_stop.load(), watches_stop);
        }
        // The work left running ends on its own later, and resumes nothing.
        gate->open();
        for (int i = 0; i < 1000 && !seen->work_ended; ++i) std::this_thread::sleep_for(2ms);
        EXPECT_TRUE(seen->work_ended);
        EXPECT_FALSE(seen->task_resumed);
    }
}

Task<void> ask_the_loop_until_it_ends(AppHandle app, ShellWindow window, std::atomic<int>* answers) {
    while (true) {
        if (window.is_visible()) ++*answers;
        auto pause = app.tasks().sleep(1ms);
        co_await std::move(pause);
    }
}

// A task waiting for the loop's answer when the loop ends gets a failure, so
// the workers can be stopped: nothing after the loop's end needs the loop.
TEST(LoopThreadApp, ATaskWaitingForTheLoopAtTheQuitIsRefusedAndTheQuitEnds) {
    LoopThreadApp app;
    ASSERT_TRUE(app.started()) << app.build_error();
    auto window = app.handle().build_window(ShellWindowSpec("main", PageAddress::app("index.html")));
    ASSERT_TRUE(window) << window.error().message;
    std::atomic<int> answers{0};
    app.tasks()->spawn(ask_the_loop_until_it_ends(app.handle(), *window, &answers));
    for (int i = 0; i < 1000 && answers < 5; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_GE(answers, 5);
    app.handle().exit(0);
    EXPECT_EQ(app.wait_for_end(kQuitBound), 0);
}

// A restart asks the installed program for its answer on the blocking pool
// and replaces the process on the loop; a quit asked at any point before the
// replacement wins: the application ends with 0 and never restarts.
TEST(LoopThreadApp, ARestartNeverRunsOnceTheApplicationIsEnding) {
    enum class QuitWhen { before_the_restart, while_the_program_answers, queued_before_the_restart_on_the_loop };
    struct Case {
        const char* name;
        QuitWhen when;
    } cases[] = {
        {"a quit before the restart is asked", QuitWhen::before_the_restart},
        {"a quit while the installed program answers", QuitWhen::while_the_program_answers},
        {"a quit queued on the loop ahead of the restart", QuitWhen::queued_before_the_restart_on_the_loop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto probe = std::make_shared<ExitProbe>();
        LoopThreadApp app({.configure = [probe](AppBuilder& b) { b.add_service(probe); }});
        ASSERT_TRUE(app.started()) << app.build_error();
        auto answering = std::make_shared<Gate>();
        auto answered = std::make_shared<Gate>();
        std::atomic<bool> probed_on_loop{false};
        std::atomic<int> done_calls{0};
        const auto loop_id = probe->loop;
        app.backend().restart_probe = [&, answering, answered](std::stop_token) -> Status {
            probed_on_loop = std::this_thread::get_id() == loop_id;
            if (c.when == QuitWhen::while_the_program_answers) {
                answering->open();
                answered->wait(10s);
            }
            return ok();
        };
        auto done = [&done_calls](Status) { ++done_calls; };
        switch (c.when) {
            case QuitWhen::before_the_restart:
                app.handle().exit(0);
                app.handle().restart(done);
                break;
            case QuitWhen::while_the_program_answers:
                app.handle().restart(done);
                answering->wait(10s);
                app.handle().exit(0);
                answered->open();
                break;
            case QuitWhen::queued_before_the_restart_on_the_loop:
                // The installed program answers while the loop is busy; the
                // quit comes before the loop gets to the restart.
                ASSERT_TRUE(app.on_loop([&] {
                    const auto wakes = app.backend().wakes();
                    app.handle().restart(done);
                    EXPECT_TRUE(app.backend().wait_for_wakes(wakes + 1)) << "the answer was not posted";
                    app.handle().exit(0);
                }));
                break;
        }
        EXPECT_EQ(app.wait_for_end(kQuitBound), 0);
        EXPECT_EQ(app.backend().restarts, 0) << "the restart ran after the quit";
        EXPECT_EQ(done_calls, 0);
        EXPECT_EQ(probe->exits, 1);
        EXPECT_FALSE(probed_on_loop) << "the installed program was asked on the loop";
    }
}

// Without a quit, the same restart runs once the program has answered, after
// the exit hooks; an answer that is not OK leaves the application as it was.
TEST(LoopThreadApp, ARestartRunsOnlyOnceTheInstalledProgramHasAnswered) {
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "it answers" : "it cannot run");
        auto probe = std::make_shared<ExitProbe>();
        LoopThreadApp app({.configure = [probe](AppBuilder& b) { b.add_service(probe); }});
        ASSERT_TRUE(app.started()) << app.build_error();
        app.backend().restart_probe = [answers](std::stop_token) -> Status {
            return answers ? ok() : Status(fail("it ended with status 1"));
        };
        std::promise<Status> result;
        app.handle().restart([&result](Status st) { result.set_value(std::move(st)); });
        auto future = result.get_future();
        ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
        const Status st = future.get();
        EXPECT_EQ(st.has_value(), answers);
        EXPECT_EQ(app.backend().restart_probes, 1);
        int restarts = -1;
        ASSERT_TRUE(app.on_loop([&] { restarts = app.backend().restarts; }));
        EXPECT_EQ(restarts, answers ? 1 : 0);
        EXPECT_EQ(probe->exits.load(), answers ? 1 : 0) << "the clean-up runs only before a restart";
    }
}

}  // namespace
}  // namespace orvane::testing
