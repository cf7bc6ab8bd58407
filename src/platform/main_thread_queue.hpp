#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace orvane {

// Closures posted to the event-loop thread from anywhere. The backend wakes its
// loop on `wake` and calls `drain` there. Once `close` has run, posting fails
// and every closure still queued is destroyed unrun, so whoever waits on one
// learns at once that it will never run.
class MainThreadQueue {
public:
    explicit MainThreadQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

    // Marks the calling thread as the loop thread. The thread that builds the
    // application holds it until run() binds the thread that runs the loop,
    // which may be another: meanwhile workers the services started may ask.
    void bind_to_current_thread() { loop_thread_.store(std::this_thread::get_id(), std::memory_order_release); }
    bool is_loop_thread() const {
        return std::this_thread::get_id() == loop_thread_.load(std::memory_order_acquire);
    }

    bool post(std::function<void()> fn);
    // Runs what is queued now (closures posted meanwhile wait for the next wake).
    void drain();
    void close();
    bool closed() const;

private:
    std::function<void()> wake_;
    std::atomic<std::thread::id> loop_thread_{};
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool closed_ = false;
    bool wake_pending_ = false;
};

}  // namespace orvane
