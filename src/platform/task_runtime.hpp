#pragma once

// Asynchronous tasks: detached coroutines on a small worker pool, sleeps on the
// monotonic clock that hold no thread, and a pool for blocking work whose
// result a task awaits. A manual runtime (tests) runs nothing until told to and
// sleeps on a virtual clock, so long waits are tested exactly and instantly.

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <new>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/error.hpp"

namespace orvane {

template <class T>
using Task = asio::awaitable<T>;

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
    // releases its captures twice).
    template <class T>
    Task<Result<T>> run_blocking(std::function<T()> fn);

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

    void shutdown();

private:
    explicit TaskRuntime(bool manual);
    void start(unsigned workers, unsigned blocking_threads);
    template <class T>
    static Task<Result<T>> blocking_call(std::shared_ptr<TaskRuntime> self, std::function<T()> fn);
    static Task<void> virtual_sleep(std::shared_ptr<TaskRuntime> self, Duration d);
    void add_virtual_sleep(Duration d, std::move_only_function<void()> wake);
    void post_blocking(std::move_only_function<void()> work);
    void deliver_blocking_result(std::move_only_function<void()> deliver);

    bool manual_;
    std::optional<asio::io_context> io_{std::in_place};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> workers_;
    std::unique_ptr<asio::thread_pool> blocking_;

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

template <class T>
Task<Result<T>> TaskRuntime::blocking_call(std::shared_ptr<TaskRuntime> self, std::function<T()> fn) {
    auto initiate = [self, fn = std::move(fn)](auto handler) mutable {
        auto ex = asio::get_associated_executor(handler, self->io_->get_executor());
        // The runtime outlives its blocking work: shutdown joins the pool first.
        TaskRuntime* rt = self.get();
        rt->post_blocking([rt, fn = std::move(fn), handler = std::move(handler), ex]() mutable {
            Result<T> result = [&]() -> Result<T> {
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
            }();
            rt->deliver_blocking_result([ex, handler = std::move(handler), result = std::move(result)]() mutable {
                asio::post(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
                    std::move(handler)(std::move(result));
                });
            });
        });
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result<T>)>(std::move(initiate),
                                                                                          asio::use_awaitable);
}

}  // namespace orvane
