#pragma once

// A gate that work in a test waits at until the test opens it, never longer
// than the limit it is given: a test that fails never hangs on it.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvane::testing {

class Gate {
public:
    void wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, limit, [this] { return open_; });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

}  // namespace orvane::testing
