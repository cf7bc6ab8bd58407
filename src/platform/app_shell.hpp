#pragma once

// The application shell: builder, services, page commands, setup hook,
// event loop, and the application handle.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/app_core.hpp"

namespace orvane {

// A platform service added to the builder. `setup` runs when the application
// is built, in the order services were added (those that need no backend
// first). When the process is to end or restart, `on_exit_requested` runs
// first, in the order they were set up (a service that takes work in from
// outside stops taking it there), then `on_exit`, in reverse order. Both on
// the loop, and only for services whose setup has run.
class Service {
public:
    virtual ~Service() = default;
    virtual Status setup(AppHandle& app) = 0;
    virtual void on_exit_requested(AppHandle&) {}
    virtual void on_exit(AppHandle&) {}
    // False for a service that works without the backend: it is set up before
    // the backend starts (the single-instance guard, so that a launch is
    // handed over or acknowledged without waiting for the display).
    virtual bool needs_backend() const { return true; }
    // A restart has begun (AppCore::restarting): work taken in from outside
    // from then on is kept for the program that follows. Just before its
    // exec, after `on_exit_requested`, a service adds what it kept to that
    // program's arguments; should the restart not happen,
    // `on_restart_abandoned` runs instead (on the loop) and the service takes
    // the work up itself.
    virtual void add_restart_arguments(std::vector<std::string>&) {}
    virtual void on_restart_abandoned(AppHandle&) {}
};

// The application handle that every handler, task and thread captures.
class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

    std::optional<ShellWindow> get_window(std::string_view label) const { return core_->find_window(label); }
    Result<ShellWindow> build_window(ShellWindowSpec description) const { return core_->build_window(std::move(description)); }

    template <class T>
    bool manage(std::shared_ptr<T> value) const {
        return core_->state().manage<T>(std::move(value));
    }
    template <class T>
    std::shared_ptr<T> state() const {
        return core_->state().get<T>();
    }
    template <class S>
    std::shared_ptr<S> service() const {
        return std::static_pointer_cast<S>(core_->find_service(std::type_index(typeid(S))));
    }

    // Makes `menu` the application's menu; from the loop thread or waiting for it.
    Status set_menu(Menu menu) const { return core_->set_menu(std::move(menu)); }
    // Adds an application-wide menu handler (activations run on the loop thread).
    void on_menu_event(MenuEventHandler handler) const { core_->add_menu_handler(std::move(handler)); }
    Result<NotifyIcon> build_tray_icon(NotifyIconSpec description) const {
        return core_->build_tray_icon(std::move(description));
    }
    // The application's default window icon, when the context has one.
    const std::optional<RgbaImage>& default_window_icon() const { return core_->context().default_window_icon; }
    // The same icon as PNG bytes, where the context carries it encoded.
    std::span<const std::uint8_t> default_window_icon_png() const { return core_->context().default_window_icon_png; }

    AppEventBus& events() const { return core_->events(); }
    TaskRuntime& tasks() const { return core_->tasks(); }
    // Now on the monotonic clock (the task runtime's, virtual in tests).
    MonotonicClock::time_point now() const { return MonotonicClock::time_point(core_->tasks().now()); }
    CommandBridge& bridge() const { return core_->bridge(); }
    const ShellContext& context() const { return core_->context(); }

    bool is_main_thread() const { return core_->queue().is_loop_thread(); }
    // Posts `fn` to the event loop; false once the loop has ended.
    bool run_on_main_thread(std::function<void()> fn) const { return core_->queue().post(std::move(fn)); }
    // Starts a short-lived operating-system thread, detached.
    Status spawn_thread(std::function<void()> body) const { return core_->backend().spawn_thread(std::move(body)); }
    // Ends the event loop and the process with `code`.
    void exit(int code) const { core_->exit(code); }
    // Replaces the process with the program installed at its path, once it
    // has answered, after the services' exit hooks; from any thread. `done`
    // runs on the loop with why it could not (nothing has changed then); it
    // never runs once the application is ending. See AppCore::restart.
    void restart(AppCore::RestartDone done) const { core_->restart(std::move(done)); }

    const std::shared_ptr<AppCore>& core() const { return core_; }

private:
    std::shared_ptr<AppCore> core_;
};

class App;

class AppBuilder {
public:
    explicit AppBuilder(std::shared_ptr<Backend> backend, std::shared_ptr<TaskRuntime> tasks = nullptr);

    template <class S>
    AppBuilder& add_service(std::shared_ptr<S> service) {
        services_.emplace_back(std::type_index(typeid(S)), std::move(service));
        return *this;
    }
    // Adds page commands (see PageCommandRegistry), after the platform's own.
    AppBuilder& add_page_commands(std::function<void(PageCommandRegistry&)> add);
    AppBuilder& set_setup_hook(std::function<Status(AppHandle&)> hook);

    // Builds the application from the context: the services that need no
    // backend are set up, the backend starts, then the other services' setups
    // run in order. A quit that the backend reports between two of these
    // steps stops the build there: the services set up so far get their exit
    // hooks, and the App returned runs no loop and no setup hook (its run()
    // answers 0).
    Result<App> build(ShellContext context);

private:
    std::shared_ptr<Backend> backend_;
    std::shared_ptr<TaskRuntime> tasks_;
    std::vector<std::pair<std::type_index, std::shared_ptr<Service>>> services_;
    std::vector<std::function<void(PageCommandRegistry&)>> page_commands_;
    std::function<Status(AppHandle&)> setup_;
};

class App {
public:
    App(std::shared_ptr<AppCore> core, std::function<Status(AppHandle&)> setup);
    App(App&&) = default;
    App& operator=(App&&) = default;
    ~App();

    AppHandle handle() const { return AppHandle(core_); }
    // Runs the event loop; the setup hook runs at its first event (a setup
    // error ends the loop with exit code 1 after the shell's message), unless
    // a quit came first: the loop then ends with 0 and nothing is set up.
    // Returns the exit code.
    int run();

private:
    std::shared_ptr<AppCore> core_;
    std::function<Status(AppHandle&)> setup_;
};

}  // namespace orvane
