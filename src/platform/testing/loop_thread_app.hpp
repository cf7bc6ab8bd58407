#pragma once

// An application on the test backend whose loop runs on a thread of its own,
// with the real task runtime: tasks on worker threads, blocking work on its
// pool, tasks that wait for the loop, and a quit with work in flight, as in
// the program. What the manual runtime cannot show (a decision queued behind
// a download, a shutdown that waits for a transfer) shows here.
//
//     LoopThreadApp app({.configure = [](AppBuilder& b) { b.add_service(...); }});
//     app.on_loop([&] { ... the backend's state, read or changed on the loop ... });
//     app.handle().exit(0);
//     EXPECT_EQ(app.wait_for_end(2s), 0);   // App::run returned, teardown included

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/app_shell.hpp"
#include "platform/testing/test_backend.hpp"

namespace orvane::testing {

struct LoopThreadAppOptions {
    // Services and page commands, added before the application is built.
    std::function<void(AppBuilder&)> configure = {};
    // The setup hook, run at the loop's first event.
    std::function<Status(AppHandle&)> setup = {};
    // The context: identifier "com.example.test" and every command granted,
    // then whatever this changes.
    std::function<void(ShellContext&)> context = {};
    unsigned workers = 2;
    unsigned blocking_threads = 2;
};

class LoopThreadApp {
public:
    // Builds the application on the loop's thread and starts the loop there;
    // returns once the loop runs (or the application failed to be built).
    explicit LoopThreadApp(LoopThreadAppOptions options = {});
    // Quits (exit code 0) if the loop still runs and waits for its thread;
    // aborts the test program when it has not ended within 30 s.
    ~LoopThreadApp();
    LoopThreadApp(const LoopThreadApp&) = delete;
    LoopThreadApp& operator=(const LoopThreadApp&) = delete;

    // False when the application could not be built; build_error() says why.
    bool started() const { return handle_.has_value(); }
    const std::string& build_error() const { return build_error_; }

    AppHandle handle() const { return *handle_; }
    const std::shared_ptr<TaskRuntime>& tasks() const { return tasks_; }
    // Its state belongs to the loop: read and change it inside on_loop.
    TestBackend& backend() const { return *backend_; }

    // Runs `fn` on the loop and waits for it; false when the loop has ended
    // or did not run it within `limit`.
    bool on_loop(std::function<void()> fn, std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Waits at most `limit` for App::run to return, its teardown included;
    // the exit code it returned.
    std::optional<int> wait_for_end(std::chrono::milliseconds limit);

private:
    std::shared_ptr<TestBackend> backend_ = std::make_shared<TestBackend>();
    std::shared_ptr<TaskRuntime> tasks_;
    std::optional<AppHandle> handle_;
    std::string build_error_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool built_ = false;
    std::optional<int> exit_code_;
    bool ended_ = false;
    std::thread thread_;
};

// Waits at most `limit` until the loop of `app` has run a closure posted now,
// or has ended; false when neither came within `limit`.
bool wait_for_loop(const AppHandle& app, std::chrono::milliseconds limit);

// A test backend whose run() is a real loop, for LoopThread.
inline std::shared_ptr<TestBackend> threaded_loop_backend() {
    auto backend = std::make_shared<TestBackend>();
    backend->waits_for_quit = true;
    return backend;
}

// Runs the loop of an application already built (App::run) on a thread of its
// own; its backend must be a TestBackend with `waits_for_quit` set. Stopping
// asks the application to end and waits for the loop.
class LoopThread {
public:
    // Returns once the loop runs, so that what the test does next happens off it.
    explicit LoopThread(App& app) : handle_(app.handle()), thread_([&app, this] { code_ = app.run(); }) {
        if (!wait_for_loop(handle_, std::chrono::seconds(30))) {
            std::fprintf(stderr, "LoopThread: the loop did not start within 30 s\n");
            std::abort();
        }
    }
    ~LoopThread() { stop(); }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    void stop() {
        if (!thread_.joinable()) return;
        handle_.exit(0);  // fails quietly once the loop has ended
        thread_.join();
    }
    // The loop's exit code once stopped.
    std::optional<int> code() const { return code_; }

private:
    AppHandle handle_;
    std::optional<int> code_;
    std::thread thread_;
};

}  // namespace orvane::testing
