#include "platform/task_runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>

#include <asio/steady_timer.hpp>

namespace orvane {

namespace detail {
// The blocking pool's threads and the work they share. Each thread holds it,
// so a thread left running at shutdown finds it still there when its work ends.
struct BlockingPool {
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable job_done;
    std::deque<std::shared_ptr<BlockingJob>> queue;
    std::vector<std::shared_ptr<BlockingJob>> running;
    bool stopping = false;
    std::vector<std::thread> threads;
};
}  // namespace detail

namespace {

void blocking_thread(std::shared_ptr<detail::BlockingPool> pool) {
    std::unique_lock lock(pool->mutex);
    while (true) {
        pool->work_ready.wait(lock, [&] { return pool->stopping || !pool->queue.empty(); });
        // What is still queued at shutdown never starts.
        if (pool->stopping) return;
        std::shared_ptr<detail::BlockingJob> job = std::move(pool->queue.front());
        pool->queue.pop_front();
        pool->running.push_back(job);
        lock.unlock();
        job->run();
        lock.lock();
        std::erase(pool->running, job);
        lock.unlock();
        job.reset();  // the work's captures go here, outside the lock
        pool->job_done.notify_all();
        lock.lock();
    }
}

}  // namespace

TaskRuntime::TaskRuntime(bool manual) : manual_(manual) {}

std::shared_ptr<TaskRuntime> TaskRuntime::create(unsigned workers, unsigned blocking_threads) {
    std::shared_ptr<TaskRuntime> rt(new TaskRuntime(false));
    rt->start(workers, blocking_threads);
    return rt;
}

std::shared_ptr<TaskRuntime> TaskRuntime::create_manual() {
    return std::shared_ptr<TaskRuntime>(new TaskRuntime(true));
}

void TaskRuntime::start(unsigned workers, unsigned blocking_threads) {
    work_.emplace(io_->get_executor());
    for (unsigned i = 0; i < workers; ++i) {
        workers_.emplace_back([this] { io_->run(); });
    }
    blocking_ = std::make_shared<detail::BlockingPool>();
    for (unsigned i = 0; i < blocking_threads; ++i) {
        blocking_->threads.emplace_back(blocking_thread, blocking_);
    }
}

TaskRuntime::~TaskRuntime() { shutdown(); }

void TaskRuntime::stop_blocking_pool() {
    const auto& pool = blocking_;
    if (!pool) return;
    std::deque<std::shared_ptr<detail::BlockingJob>> queued;
    std::vector<std::shared_ptr<detail::BlockingJob>> still_running;
    {
        std::unique_lock lock(pool->mutex);
        if (pool->stopping) return;
        pool->stopping = true;
        queued.swap(pool->queue);
        pool->work_ready.notify_all();
        // A transfer sees the stop request and ends; an installer does not,
        // and is left to finish on its own: stopping a package manager
        // half-way would break the system's packages.
        pool->job_done.wait_for(lock, kBlockingShutdownGrace, [&] { return pool->running.empty(); });
        still_running = pool->running;
    }
    for (auto& job : queued) job->drop();
    for (auto& job : still_running) job->drop();
    for (auto& t : pool->threads) {
        if (still_running.empty()) {
            t.join();
        } else {
            t.detach();
        }
    }
    pool->threads.clear();
}

void TaskRuntime::shutdown() {
    // The workers first: no task runs again, so none sees the results that
    // stopped work still delivers.
    work_.reset();
    if (io_) io_->stop();
    for (auto& t : workers_) {
        if (t.joinable()) t.join();
    }
    workers_.clear();
    stop_.request_stop();
    stop_blocking_pool();
    std::multimap<Duration, std::move_only_function<void()>> dropped;
    {
        std::lock_guard lock(clock_mutex_);
        dropped.swap(virtual_sleeps_);
    }
    dropped.clear();
    std::vector<std::move_only_function<void()>> held;
    {
        std::lock_guard lock(clock_mutex_);
        held.swap(held_results_);
    }
    held.clear();
    // Destroys the tasks still suspended, and with them what they captured.
    io_.reset();
}

void report_task_failure(std::string_view name, std::exception_ptr failure) noexcept {
    const char* what = "unknown exception";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    // No allocation: this may report an allocation failure.
    std::fprintf(stderr, "orvane: task \"%.*s\" ended with an exception: %s\n", static_cast<int>(name.size()),
                 name.data(), what);
    std::fflush(stderr);
}

void TaskRuntime::spawn(Task<void> task, std::string_view name) {
    if (!io_) return;
    // Names are string literals or owned by the caller only for the call: keep a copy.
    asio::co_spawn(*io_, std::move(task), [name = std::string(name)](std::exception_ptr failure) {
        if (failure) report_task_failure(name, failure);
    });
}

namespace {

Task<void> steady_sleep(TaskRuntime::Duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

// Not a coroutine itself: the coroutines it returns hold their state by value.
Task<void> TaskRuntime::sleep(Duration d) {
    if (!manual_) return steady_sleep(d);
    return virtual_sleep(shared_from_this(), d);
}

Task<void> TaskRuntime::virtual_sleep(std::shared_ptr<TaskRuntime> self, Duration d) {
    auto initiate = [self, d](auto handler) {
        auto ex = asio::get_associated_executor(handler, self->io_->get_executor());
        self->add_virtual_sleep(d, [handler = std::move(handler), ex]() mutable {
            asio::post(ex, std::move(handler));
        });
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiate), asio::use_awaitable);
}

void TaskRuntime::add_virtual_sleep(Duration d, std::move_only_function<void()> wake) {
    std::lock_guard lock(clock_mutex_);
    virtual_sleeps_.emplace(virtual_now_ + d, std::move(wake));
}

void TaskRuntime::deliver_blocking_result(std::move_only_function<void()> deliver) {
    {
        std::lock_guard lock(clock_mutex_);
        if (manual_ && hold_blocking_results_) {
            held_results_.push_back(std::move(deliver));
            return;
        }
    }
    deliver();
}

void TaskRuntime::hold_blocking_results(bool hold) {
    std::lock_guard lock(clock_mutex_);
    hold_blocking_results_ = hold;
}

void TaskRuntime::release_blocking_results() {
    std::vector<std::move_only_function<void()>> held;
    {
        std::lock_guard lock(clock_mutex_);
        held.swap(held_results_);
    }
    for (auto& deliver : held) deliver();
    run_until_idle();
}

std::size_t TaskRuntime::held_blocking_results() const {
    std::lock_guard lock(clock_mutex_);
    return held_results_.size();
}

void TaskRuntime::post_blocking(std::shared_ptr<detail::BlockingJob> job) {
    if (manual_) {
        // Deterministic: blocking work runs in place; its result still reaches
        // the task through the runtime's queue.
        job->run();
        return;
    }
    if (blocking_) {
        std::lock_guard lock(blocking_->mutex);
        if (!blocking_->stopping) {
            blocking_->queue.push_back(std::move(job));
            blocking_->work_ready.notify_one();
            return;
        }
    }
    job->drop();
}

std::size_t TaskRuntime::run_until_idle() {
    std::size_t total = 0;
    while (io_) {
        io_->restart();
        std::size_t n = io_->poll();
        if (n == 0) break;
        total += n;
    }
    return total;
}

void TaskRuntime::advance(Duration d) {
    Duration target;
    {
        std::lock_guard lock(clock_mutex_);
        target = virtual_now_ + d;
    }
    // Wake sleepers in deadline order; each wakes at its own instant, and what
    // it does runs before the clock moves on.
    while (true) {
        std::move_only_function<void()> wake;
        {
            std::lock_guard lock(clock_mutex_);
            auto it = virtual_sleeps_.begin();
            if (it == virtual_sleeps_.end() || it->first > target) {
                virtual_now_ = target;
                break;
            }
            virtual_now_ = it->first;
            wake = std::move(it->second);
            virtual_sleeps_.erase(it);
        }
        wake();
        run_until_idle();
    }
    run_until_idle();
}

TaskRuntime::Duration TaskRuntime::now() const {
    if (!manual_) return std::chrono::steady_clock::now().time_since_epoch();
    std::lock_guard lock(clock_mutex_);
    return virtual_now_;
}

std::size_t TaskRuntime::pending_sleeps() const {
    std::lock_guard lock(clock_mutex_);
    return virtual_sleeps_.size();
}

}  // namespace orvane
