/*
 * Tests TaskRuntime in two modes. create_manual gives a virtual clock: run_until_idle runs ready
 * work, and sleeps end only when advance reaches their deadline. create(1, 1) runs tasks on real
 * threads. Coroutine helpers hold the runtime by shared_ptr and report through pointers owned by
 * the test. The tests check exact wake times, run_blocking values and exceptions arriving as
 * Result, the stderr report for a throwing named task, and that shutdown destroys suspended tasks
 * without waiting for running blocking work or starting queued work.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/task_runtime.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// mark changes only after the sleep resumes, so it shows whether the deadline was reached.
Task<void> sleep_then_mark(std::shared_ptr<TaskRuntime> rt, std::chrono::milliseconds d, int* mark) {
    co_await rt->sleep(d);
    *mark += 1;
}

// 6 s after start, then 1800 s after the end of each round.
Task<void> periodic(std::shared_ptr<TaskRuntime> rt, std::vector<std::int64_t>* at) {
    co_await rt->sleep(6s);
    while (true) {
        // Records the virtual time in whole seconds.
        at->push_back(std::chrono::duration_cast<std::chrono::seconds>(rt->now()).count());
        co_await rt->sleep(1800s);
    }
}

TEST(TaskRuntimeVirtualClock, SleepEndsExactlyAtItsDeadline) {
    auto rt = TaskRuntime::create_manual();
    int mark = 0;
    // run_until_idle lets the task reach its sleep, so the deadline is 6000 ms from virtual time
    // 0.
    rt->spawn(sleep_then_mark(rt, 6000ms, &mark));
    rt->run_until_idle();
    // One millisecond short leaves the task asleep; the final 1 ms lands exactly on the deadline
    // and wakes it.
    rt->advance(5999ms);
    EXPECT_EQ(mark, 0);
    rt->advance(1ms);
    EXPECT_EQ(mark, 1);
}

TEST(TaskRuntimeVirtualClock, PeriodicTaskWakesAtEachInterval) {
    auto rt = TaskRuntime::create_manual();
    std::vector<std::int64_t> at;
    rt->spawn(periodic(rt, &at));
    rt->run_until_idle();
    // Advancing to 5406 s gives wakes at 6, 1806, 3606 and 5406 s; the next sleep, due at 7206 s,
    // stays pending.
    rt->advance(6s + 1800s * 3);
    EXPECT_EQ(at, (std::vector<std::int64_t>{6, 1806, 3606, 5406}));
    EXPECT_EQ(rt->pending_sleeps(), 1u);
    // The task never ends by itself; shutting down releases it (and with it rt).
    rt->shutdown();
}

Task<void> blocking_value(std::shared_ptr<TaskRuntime> rt, Result<int>* out) {
    *out = co_await rt->run_blocking<int>([] { return 42; });
}

Task<void> blocking_throw(std::shared_ptr<TaskRuntime> rt, Result<int>* out) {
    *out = co_await rt->run_blocking<int>([]() -> int { throw std::runtime_error("installer failed"); });
}

TEST(TaskRuntimeBlockingPool, ResultAndFailureReachTheTask) {
    auto rt = TaskRuntime::create_manual();
    // value starts as an error and thrown as a value, so each assertion proves its task overwrote
    // it.
    Result<int> value = fail("unset"), thrown = 0;
    rt->spawn(blocking_value(rt, &value));
    rt->spawn(blocking_throw(rt, &thrown));
    // In manual mode the blocking work completes within run_until_idle, with no advance needed.
    rt->run_until_idle();
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, 42);
    ASSERT_FALSE(thrown.has_value());
    // The thrown exception's what() becomes the error message.
    EXPECT_EQ(thrown.error().message, "installer failed");
}

Task<void> real_blocking(std::shared_ptr<TaskRuntime> rt, std::thread::id* worker, std::atomic<bool>* done) {
    auto r = co_await rt->run_blocking<std::thread::id>([] { return std::this_thread::get_id(); });
    if (r) *worker = *r;
    *done = true;
}

TEST(TaskRuntimeThreaded, BlockingWorkRunsOffTheCallingThread) {
    // Real threads finish the task, so the test polls done instead of driving the runtime.
    auto rt = TaskRuntime::create(1, 1);
    std::thread::id worker;
    std::atomic<bool> done{false};
    rt->spawn(real_blocking(rt, &worker, &done));
    while (!done) std::this_thread::sleep_for(1ms);
    EXPECT_NE(worker, std::this_thread::get_id());
    rt->shutdown();
}

Task<void> fail_after_sleep(std::shared_ptr<TaskRuntime> rt) {
    co_await rt->sleep(1s);
    throw std::runtime_error("manifest parser exploded");
}

TEST(TaskRuntimeFailures, ADetachedTaskThatThrowsIsReportedOnceByNameAndTheRuntimeGoesOn) {
    auto rt = TaskRuntime::create_manual();
    std::vector<std::int64_t> at;
    // The name given to spawn is what appears in the failure report.
    rt->spawn(periodic(rt, &at), "periodic");
    rt->spawn(fail_after_sleep(rt), "failing_task");
    ::testing::internal::CaptureStderr();
    rt->run_until_idle();
    // By 7 s the failing task has thrown, at 1 s, and periodic has woken once, at 6 s; the exact
    // stderr match shows a single report line.
    rt->advance(7s);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "orvane: task \"failing_task\" ended with an exception: manifest parser exploded\n");
    EXPECT_EQ(at, (std::vector<std::int64_t>{6}));
    int mark = 0;
    // After a task failure, new tasks still spawn, sleep and wake.
    rt->spawn(sleep_then_mark(rt, 1ms, &mark));
    rt->run_until_idle();
    rt->advance(1ms);
    EXPECT_EQ(mark, 1);
    rt->shutdown();
}

TEST(TaskRuntimeThreaded, ShutdownDestroysSleepingTasks) {
    auto rt = TaskRuntime::create(1, 1);
    auto marker = std::make_shared<int>(0);
    std::weak_ptr<int> watch = marker;
    // The marker lives only in the coroutine frame, so watch expiring after shutdown proves the
    // hour-long sleeper was destroyed, not left suspended.
    rt->spawn([](std::shared_ptr<TaskRuntime> rt, std::shared_ptr<int> m) -> Task<void> {
        co_await rt->sleep(std::chrono::hours(1));
        *m = 1;
    }(rt, std::move(marker)));
    // Gives the task time to reach its sleep before shutdown.
    std::this_thread::sleep_for(10ms);
    rt->shutdown();
    EXPECT_TRUE(watch.expired());
}

Task<void> await_blocking(std::shared_ptr<TaskRuntime> rt, std::function<void()> work, std::shared_ptr<int> marker,
                          std::atomic<bool>* resumed) {
    // marker is held only by this frame, so its expiry shows the frame was destroyed.
    auto blocking = rt->run_blocking<void>(std::move(work));
    (void)co_await std::move(blocking);
    (void)marker;
    *resumed = true;
}

// One blocking thread: the first work ignores the stop request (an installer),
// the second waits in the queue behind it.
TEST(TaskRuntimeThreaded, ShutdownLeavesRunningWorkBehindAndNeverStartsQueuedWork) {
    auto rt = TaskRuntime::create(1, 1);
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto first_started = std::make_shared<std::atomic<bool>>(false);
    auto first_ended = std::make_shared<std::atomic<bool>>(false);
    auto second_ran = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> first_resumed{false}, second_resumed{false};
    auto first_marker = std::make_shared<int>(1), second_marker = std::make_shared<int>(2);
    std::weak_ptr<int> first_task = first_marker, second_task = second_marker;
    rt->spawn(await_blocking(rt, [=] {
        *first_started = true;
        // Without release this runs up to 3000 × 10 ms = 30 s, long after shutdown must have
        // returned.
        for (int i = 0; i < 3000 && !*release; ++i) std::this_thread::sleep_for(10ms);
        *first_ended = true;
    }, std::move(first_marker), &first_resumed));
    rt->spawn(await_blocking(rt, [=] { *second_ran = true; }, std::move(second_marker), &second_resumed));
    // Waits up to about 2 s so shutdown happens while the first work holds the only blocking
    // thread.
    for (int i = 0; i < 1000 && !*first_started; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(*first_started);

    const auto started = std::chrono::steady_clock::now();
    rt->shutdown();
    // Finishing in under 2 s shows shutdown did not wait for the running work.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "shutdown waited for the work";
    EXPECT_TRUE(first_task.expired());
    EXPECT_TRUE(second_task.expired());
    EXPECT_FALSE(*first_ended);
    rt.reset();  // the work left behind needs the runtime no more

    *release = true;
    // Once released, the left-behind work finishes on its own thread, but the queued second work
    // never ran and neither task resumed.
    for (int i = 0; i < 1000 && !*first_ended; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(*first_ended);
    EXPECT_FALSE(*second_ran);
    EXPECT_FALSE(first_resumed);
    EXPECT_FALSE(second_resumed);
}

}  // namespace
}  // namespace orvane
