#pragma once

// The test backend with its loop on a thread of its own, woken by posts as
// the desktop's loop is: for what only real threads show, such as the
// single-instance listener posting a launch while the loop quits.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/app_shell.hpp"
#include "platform/testing/test_backend.hpp"

namespace orvane::testing {

class ThreadedLoopBackend : public TestBackend {
public:
    // Drains the loop's queue whenever a post wakes it, until the
    // application ends.
    int run(std::function<void()> on_ready) override {
        on_ready();
        while (true) {
            pump();
            if (quit_code) return *quit_code;
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return woken_; });
            woken_ = false;
        }
    }
    void wake() override {
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
            ++wakes_;
        }
        cv_.notify_all();
    }
    // How many posts have woken the loop: one more while the loop is inside
    // a closure means that something was posted behind it.
    std::size_t wakes() const {
        std::lock_guard lock(mutex_);
        return wakes_;
    }
    bool wait_for_wakes(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (wakes() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
    std::size_t wakes_ = 0;
};

// Runs an application's loop (App::run) on a thread of its own; stopping
// asks the application to end and waits for the loop.
class LoopThread {
public:
    // Returns once the loop runs, so that what the test does next happens off it.
    explicit LoopThread(App& app) : handle_(app.handle()), thread_([&app, this] { code_ = app.run(); }) {
        std::promise<void> running;
        if (handle_.run_on_main_thread([&running] { running.set_value(); })) running.get_future().wait();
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
