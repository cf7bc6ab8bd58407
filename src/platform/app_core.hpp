#pragma once

// The core behind every application handle: the backend, the loop's queue,
// windows by label, menus and trays, services, state, events, tasks and the
// command bridge, and the waiting call onto the loop. Threads: see
// platform/README.md.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/app_event_bus.hpp"
#include "platform/backend.hpp"
#include "platform/command_bridge.hpp"
#include "platform/error.hpp"
#include "platform/main_thread_queue.hpp"
#include "platform/managed_state.hpp"
#include "platform/monotonic_clock.hpp"
#include "platform/native_menu.hpp"
#include "platform/notify_icon.hpp"
#include "platform/shell_context.hpp"
#include "platform/shell_window.hpp"
#include "platform/task_runtime.hpp"

namespace orvane {

class AppHandle;
class Service;

struct WindowRecord {
    std::string label;
    std::weak_ptr<AppCore> core;
    // Owned and used on the loop thread only; null once the window is gone.
    std::unique_ptr<WindowImpl> impl;
    std::vector<WindowEventHandler> handlers;
};

// Shared state behind every AppHandle.
class AppCore : public std::enable_shared_from_this<AppCore> {
public:
    AppCore(std::shared_ptr<Backend> backend, std::shared_ptr<TaskRuntime> tasks);

    Backend& backend() { return *backend_; }
    MainThreadQueue& queue() { return queue_; }
    ManagedState& state() { return state_; }
    AppEventBus& events() { return events_; }
    TaskRuntime& tasks() { return *tasks_; }
    std::shared_ptr<TaskRuntime> tasks_ptr() { return tasks_; }
    CommandBridge& bridge() { return bridge_; }
    const ShellContext& context() const { return context_; }
    void set_context(ShellContext context) { context_ = std::move(context); }

    // Runs `fn` on the loop: inline when called there, else waits for the
    // loop's answer; fails when the loop has ended or drops the call.
    template <class T>
    Result<T> call_on_loop(std::function<Result<T>()> fn);

    Result<ShellWindow> build_window(ShellWindowSpec description);
    std::optional<ShellWindow> find_window(std::string_view label);
    std::vector<std::string> window_labels();
    void window_event(const std::shared_ptr<WindowRecord>& record, const ShellWindowEvent& event);
    // Runs on the loop for every window built, after the backend made it and
    // before it is shown (a service restores its geometry there).
    void add_window_created_hook(std::function<void(const ShellWindow&)> hook);

    // The application menu (the previous one is released) and the one list of
    // application-wide menu handlers, which sees the activations of every menu.
    Status set_menu(Menu menu);
    void add_menu_handler(MenuEventHandler handler);
    void menu_activated(const MenuActivation& activation);
    // The shell keeps the icon until the process ends.
    Result<NotifyIcon> build_tray_icon(NotifyIconSpec description);

    // Every service is found by its type from the start; only those whose
    // setup has run, in that order, get the exit hooks.
    void add_service(std::type_index type, std::shared_ptr<Service> service);
    void service_set_up(std::shared_ptr<Service> service);
    std::shared_ptr<Service> find_service(std::type_index type);
    const std::vector<std::shared_ptr<Service>>& services() const { return services_; }

    void exit(int code);
    // Replaces the process with the program installed at its path, once
    // that program has answered (probed on the blocking pool, never on the
    // loop). `done` runs on the loop: with the error when the program goes
    // on instead, with OK only when a backend that cannot replace the process
    // returned. Never once the application is ending: a quit wins over a
    // restart, whichever was asked first.
    using RestartDone = std::function<void(Status)>;
    void restart(RestartDone done);
    // The loop's part of a restart, once the installed program answered.
    void finish_restart(const Status& answered, const RestartDone& done);
    // Set from the moment the application is asked to end (or starts to
    // replace itself); work that would act after that is dropped.
    bool exiting() const { return exiting_.load(); }
    // From the moment a restart is asked until it is abandoned (the program
    // goes on) or the process is replaced.
    bool restarting() const { return restarting_.load(); }
    // Breaks the cycles between handlers and the core once the loop is over.
    void teardown();

private:
    // The first step of ending: the services stop taking work in.
    void begin_exit();
    void run_exit_hooks();
    void abandon_restart();

    std::shared_ptr<Backend> backend_;
    MainThreadQueue queue_;
    ManagedState state_;
    AppEventBus events_;
    std::shared_ptr<TaskRuntime> tasks_;
    CommandBridge bridge_;
    ShellContext context_;

    std::mutex windows_mutex_;
    std::map<std::string, std::shared_ptr<WindowRecord>, std::less<>> windows_;
    std::vector<std::function<void(const ShellWindow&)>> window_created_hooks_;

    // Loop thread only.
    std::optional<Menu> app_menu_;
    std::vector<MenuEventHandler> menu_handlers_;
    struct TrayRecord {
        std::optional<Menu> menu;
        NotifyIconPointerHandler on_pointer;
        std::unique_ptr<TrayImpl> impl;
    };
    std::vector<std::shared_ptr<TrayRecord>> trays_;

    // Those set up, in that order.
    std::vector<std::shared_ptr<Service>> services_;
    std::map<std::type_index, std::shared_ptr<Service>> services_by_type_;
    bool exit_hooks_done_ = false;
    std::atomic<bool> exiting_{false};
    std::atomic<bool> restarting_{false};
    bool exit_requested_ = false;
};

// ---- implementation of the waiting call ----

namespace detail {
template <class T>
struct LoopAnswer {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Result<T>> result;
    void set(Result<T> r) {
        {
            std::lock_guard lock(mutex);
            if (result) return;
            result.emplace(std::move(r));
        }
        cv.notify_all();
    }
};
// Answers "dropped" when the closure is destroyed without having run.
template <class T>
struct LoopAnswerGuard {
    std::shared_ptr<LoopAnswer<T>> answer;
    ~LoopAnswerGuard() {
        if (answer) answer->set(fail("the event loop dropped the call"));
    }
};
}  // namespace detail

template <class T>
Result<T> AppCore::call_on_loop(std::function<Result<T>()> fn) {
    if (queue_.is_loop_thread()) return fn();
    auto answer = std::make_shared<detail::LoopAnswer<T>>();
    auto guard = std::make_shared<detail::LoopAnswerGuard<T>>();
    guard->answer = answer;
    bool posted = queue_.post([guard, fn = std::move(fn)]() mutable { guard->answer->set(fn()); });
    guard.reset();
    if (!posted) return fail("the event loop has ended");
    std::unique_lock lock(answer->mutex);
    answer->cv.wait(lock, [&] { return answer->result.has_value(); });
    return std::move(*answer->result);
}

}  // namespace orvane
