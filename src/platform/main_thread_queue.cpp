/*
 * Guards a queue of closures with one mutex: post appends and calls wake only when no wake is
 * outstanding, drain swaps the whole queue out and clears that flag before running the batch, and
 * close refuses further posts and discards whatever is queued.
 */
#include "platform/main_thread_queue.hpp"

namespace orvane {

bool MainThreadQueue::post(std::function<void()> fn) {
    bool need_wake = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        queue_.push_back(std::move(fn));
        // Ten posts before one drain wake the loop only once.
        need_wake = !wake_pending_;
        wake_pending_ = true;
    }
    if (need_wake) wake_();
    return true;
}

void MainThreadQueue::drain() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(queue_);
        wake_pending_ = false;
    }
    for (auto& fn : batch) {
        fn();
    }
}

void MainThreadQueue::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(queue_);
    }
    // Destroyed outside the lock: a closure's destructor may post or signal.
}

bool MainThreadQueue::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace orvane
