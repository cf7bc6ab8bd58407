#pragma once

// Asynchronous tasks: detached coroutines on a small worker pool, sleeps on the
// monotonic clock that hold no thread, and a pool for blocking work whose
// result a task awaits. A manual runtime (tests) runs nothing until told to and
// sleeps on a virtual clock, so long waits are tested exactly and instantly.
//
// Shutdown never waits long: it asks blocking work to stop (stop_token()),
// gives it kBlockingShutdownGrace to end, and then leaves what still runs (an
// installer) to finish on its own; the tasks awaiting it are destroyed.

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <new>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/error.hpp"

namespace orvane {

template <class T>
using Task = asio::awaitable<T>;

// How long shutdown waits for blocking work once asked to stop.
inline constexpr std::chrono::milliseconds kBlockingShutdownGrace{300};

namespace detail {
// One piece of blocking work and the task that awaits its result.
class BlockingJob {
public:
    virtual ~BlockingJob() = default;
    // Runs the work and resumes the task with its result, unless drop() came first.
    virtual void run() = 0;
    // Destroys the awaiting task unresumed; work already running goes on and
    // its result is thrown away.
    virtual void drop() = 0;
};
struct BlockingPool;
}  // namespace detail

class TaskRuntime : public std::enable_shared_from_this<TaskRuntime> {
public:
    using Duration = std::chrono::nanoseconds;

    static std::shared_ptr<TaskRuntime> create(unsigned workers = 2, unsigned blocking_threads = 2);
    static std::shared_ptr<TaskRuntime> create_manual();
    ~TaskRuntime();

    // Runs the task detached; its handle is dropped at once. A task that ends
    // with an exception is reported once on stderr under `name`; the runtime
    // and the other tasks go on.
    void spawn(Task<void> task, std::string_view name = "unnamed task");

    // Completes after `d` on the monotonic (or virtual) clock.
    Task<void> sleep(Duration d);

    // Runs `fn` on the blocking pool while the awaiting task waits. A throw
    // becomes an error carrying its text. Build the awaited task in a named
    // variable first: GCC 12 destroys the temporaries of a co_await
    // expression twice (a std::function made from a capturing lambda there
    // releases its captures twice). Work that can end early (a transfer)
    // watches stop_token().
    template <class T>
    Task<Result<T>> run_blocking(std::function<T()> fn);

    // Requested when shutdown begins.
    std::stop_token stop_token() const { return stop_.get_token(); }

    bool is_manual() const { return manual_; }
    asio::io_context& io() { return *io_; }

    // The monotonic clock's reading: the virtual clock on a manual runtime.
    Duration now() const;

    // Manual runtime only.
    std::size_t run_until_idle();
    void advance(Duration d);
    std::size_t pending_sleeps() const;
    // While held, blocking work still runs at once (at the current virtual
    // time) but its result reaches the awaiting task only once released, so a
    // test can make a blocking call last as long as it likes.
    void hold_blocking_results(bool hold);
    void release_blocking_results();
    std::size_t held_blocking_results() const;

    // Stops the workers, asks blocking work to stop and waits for it at most
    // kBlockingShutdownGrace, then destroys every task left, those awaiting
    // work that still runs included. Idempotent.
    void shutdown();

private:
    explicit TaskRuntime(bool manual);
    void start(unsigned workers, unsigned blocking_threads);
    template <class T>
    static Task<Result<T>> blocking_call(std::shared_ptr<TaskRuntime> self, std::function<T()> fn);
    static Task<void> virtual_sleep(std::shared_ptr<TaskRuntime> self, Duration d);
    void add_virtual_sleep(Duration d, std::move_only_function<void()> wake);
    void post_blocking(std::shared_ptr<detail::BlockingJob> job);
    void deliver_blocking_result(std::move_only_function<void()> deliver);
    void stop_blocking_pool();

    template <class T, class Handler, class Executor>
    class BlockingCall;

    bool manual_;
    std::stop_source stop_;
    std::optional<asio::io_context> io_{std::in_place};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> workers_;
    // Shared with its threads, which outlive the runtime when shutdown leaves
    // work running.
    std::shared_ptr<detail::BlockingPool> blocking_;

    mutable std::mutex clock_mutex_;
    Duration virtual_now_{0};
    std::multimap<Duration, std::move_only_function<void()>> virtual_sleeps_;
    bool hold_blocking_results_ = false;
    std::vector<std::move_only_function<void()>> held_results_;
};

// What spawn does with a task's escaping exception: one line on stderr.
void report_task_failure(std::string_view name, std::exception_ptr failure) noexcept;

template <class T>
Task<Result<T>> TaskRuntime::run_blocking(std::function<T()> fn) {
    return blocking_call<T>(shared_from_this(), std::move(fn));
}

namespace detail {
template <class T>
Result<T> run_catching(const std::function<T()>& fn) {
    try {
        if constexpr (std::is_void_v<T>) {
            fn();
            return {};
        } else {
            return fn();
        }
    } catch (const std::bad_alloc&) {
        return fail("out of memory");  // short enough to need no allocation
    } catch (const std::exception& e) {
        try {
            return fail(e.what());
        } catch (...) {
            return fail("out of memory");
        }
    } catch (...) {
        return fail("task failed");
    }
}
}  // namespace detail

template <class T, class Handler, class Executor>
class TaskRuntime::BlockingCall final : public detail::BlockingJob {
public:
    BlockingCall(TaskRuntime* rt, std::function<T()> fn, Handler handler, Executor ex)
        : rt_(rt), fn_(std::move(fn)) {
        waiter_.emplace(std::move(handler), std::move(ex));
    }

    void run() override {
        Result<T> result = detail::run_catching<T>(fn_);
        fn_ = nullptr;
        // Under the lock, so that shutdown, which drops the waiter under it,
        // never returns while a result is on its way into the runtime.
        std::lock_guard lock(mutex_);
        if (!waiter_) return;
        rt_->deliver_blocking_result([waiter = std::move(*waiter_), result = std::move(result)]() mutable {
            asio::post(waiter.ex, [handler = std::move(waiter.handler), result = std::move(result)]() mutable {
                std::move(handler)(std::move(result));
            });
        });
        waiter_.reset();
    }

    void drop() override {
        std::optional<Waiter> dropped;  // destroyed after the lock is released
        std::lock_guard lock(mutex_);
        if (!waiter_) return;
        dropped.emplace(std::move(*waiter_));
        waiter_.reset();
    }

private:
    // The awaiting task and where it resumes: both belong to the runtime's
    // context, so neither outlives the runtime's shutdown.
    struct Waiter {
        Handler handler;
        Executor ex;
    };

    TaskRuntime* rt_;  // used only while the waiter is held: shutdown drops it first
    std::function<T()> fn_;
    std::mutex mutex_;
    std::optional<Waiter> waiter_;
};

template <class T>
Task<Result<T>> TaskRuntime::blocking_call(std::shared_ptr<TaskRuntime> self, std::function<T()> fn) {
    auto initiate = [self, fn = std::move(fn)](auto handler) mutable {
        auto ex = asio::get_associated_executor(handler, self->io_->get_executor());
        using Call = BlockingCall<T, decltype(handler), decltype(ex)>;
        self->post_blocking(std::make_shared<Call>(self.get(), std::move(fn), std::move(handler), std::move(ex)));
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result<T>)>(std::move(initiate),
                                                                                          asio::use_awaitable);
}

}  // namespace orvane
