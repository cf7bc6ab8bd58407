// The pill's focus watch on real threads: its decision never waits behind the
// blocking pool (downloads, the installer). Its rules, on the virtual clock,
// are in update_pill_test.cpp.

#include "updater/pill/update_pill_focus_watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/testing/loop_thread_app.hpp"
#include "updater/pending/pending_update_state.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

Task<void> occupy_a_blocking_thread(AppHandle app, std::function<void()> work) {
    auto blocking = app.tasks().run_blocking<void>(std::move(work));
    (void)co_await std::move(blocking);
}

TEST(FocusWatchThreads, DecidesOnTimeWhileEveryBlockingThreadIsBusy) {
    LoopThreadApp app({.blocking_threads = 2});
    ASSERT_TRUE(app.started()) << app.build_error();
    for (const char* label : {"main", "update-pill"}) {
        ASSERT_TRUE(app.handle().build_window(ShellWindowSpec(label, PageAddress::app("index.html"))));
    }
    ASSERT_TRUE(app.on_loop([&] {
        app.backend().window("main")->focused = false;
        app.backend().window("update-pill")->focused = false;
    }));

    // Both blocking threads held, as by an installer waiting for its password
    // and a check downloading again.
    auto mutex = std::make_shared<std::mutex>();
    auto cv = std::make_shared<std::condition_variable>();
    auto released = std::make_shared<bool>(false);
    auto busy = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 2; ++i) {
        app.tasks()->spawn(occupy_a_blocking_thread(app.handle(), [=] {
            ++*busy;
            std::unique_lock lock(*mutex);
            cv->wait_for(lock, 30s, [&] { return *released; });
        }));
    }
    for (int i = 0; i < 1000 && *busy < 2; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(*busy, 2);

    ASSERT_TRUE(app.on_loop([&] { start_update_pill_focus_watch(app.handle()); }));
    bool hidden = false;
    for (int i = 0; i < 300 && !hidden; ++i) {
        std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(app.on_loop([&] { hidden = !app.backend().window("update-pill")->visible; }));
    }
    EXPECT_TRUE(hidden) << "the decision waited for the blocking pool";

    {
        std::lock_guard lock(*mutex);
        *released = true;
    }
    cv->notify_all();
}

}  // namespace
}  // namespace orvane::testing
