/*
 * Implements the core shared by every application handle: it builds windows and tracks them by
 * label, routes window, menu and tray events to their handlers, keeps services, and drives exit
 * and restart. Work that touches the backend goes through call_on_loop, so a caller on another
 * thread waits for the loop's answer. Backend callbacks hold only weak pointers to the core and to
 * records, so a callback after teardown does nothing. Only the windows map is mutex-guarded. Exit
 * runs begin_exit, then run_exit_hooks, then the backend's quit; a restart probes off the loop and
 * finishes on it.
 */
#include "platform/app_core.hpp"

#include "platform/app_shell.hpp"

#include <chrono>
#include <cstdio>

namespace orvane {

AppCore::AppCore(std::shared_ptr<Backend> backend, std::shared_ptr<TaskRuntime> tasks)
    : backend_(std::move(backend)),
      queue_([this] { backend_->wake(); }),
      tasks_(std::move(tasks)) {}

Result<ShellWindow> AppCore::build_window(ShellWindowSpec description) {
    return call_on_loop<ShellWindow>([this, description = std::move(description)]() mutable -> Result<ShellWindow> {
        {
            std::lock_guard lock(windows_mutex_);
            // The lock is dropped before the backend call; the check still holds at the insert
            // because only this loop-thread closure inserts into windows_.
            if (windows_.contains(description.label)) return fail("a window labelled " + description.label + " exists already");
        }
        auto record = std::make_shared<WindowRecord>();
        record->label = description.label;
        record->core = weak_from_this();
        // The spec's handler becomes the first handler, ahead of any added later through the
        // window.
        if (description.on_window_event) record->handlers.push_back(description.on_window_event);

        // The sinks keep neither the record nor the core alive; an event arriving after either is
        // gone is dropped.
        std::weak_ptr<WindowRecord> weak = record;
        std::weak_ptr<AppCore> weak_core = weak_from_this();
        WindowSink sink;
        sink.event = [weak, weak_core](const ShellWindowEvent& event) {
            auto r = weak.lock();
            auto c = weak_core.lock();
            if (r && c) c->window_event(r, event);
        };
        sink.command = [weak_core](std::string_view command, std::string_view args, CommandCaller caller,
                                   std::function<void(Result<std::string>)> responder) {
            auto c = weak_core.lock();
            // With the core gone, the responder is never called.
            if (!c) return;
            CommandReply reply(std::string(command), std::move(responder));
            c->bridge().handle(command, args, std::move(caller), std::move(reply), c);
        };
        auto impl = backend_->create_window(description, std::move(sink));
        // On failure nothing was inserted, so the label stays free for a later build.
        if (!impl) return std::unexpected(impl.error());
        record->impl = std::move(*impl);
        {
            std::lock_guard lock(windows_mutex_);
            windows_[description.label] = record;
        }
        ShellWindow window(record);
        // Hooks run after the insert, so find_window already sees the window inside a hook, and
        // before any show.
        auto hooks = window_created_hooks_;
        for (const auto& hook : hooks) hook(window);
        // Once the process is to end, no window shows.
        if (description.visible && record->impl && !exiting() && !backend_->quit_requested()) {
            (void)record->impl->show();
        }
        return window;
    });
}

// The handle shares the record and may outlive the window; once destroyed, its impl is null.
std::optional<ShellWindow> AppCore::find_window(std::string_view label) {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return ShellWindow(it->second);
}

std::vector<std::string> AppCore::window_labels() {
    std::lock_guard lock(windows_mutex_);
    std::vector<std::string> labels;
    // The map is ordered, so labels come back sorted.
    for (const auto& [label, _] : windows_) labels.push_back(label);
    return labels;
}

void AppCore::window_event(const std::shared_ptr<WindowRecord>& record, const ShellWindowEvent& event) {
    const bool destroyed = std::holds_alternative<WindowDestroyed>(event);
    std::shared_ptr<WindowImpl> impl;
    if (destroyed) {
        {
            std::lock_guard lock(windows_mutex_);
            auto it = windows_.find(record->label);
            // The entry is removed only if it is still this record, so a newer window that reuses
            // the label stays.
            if (it != windows_.end() && it->second == record) windows_.erase(it);
        }
        // From here on every operation on the window answers "no longer
        // exists": backends never see a call on a destroyed window.
        impl = std::shared_ptr<WindowImpl>(std::move(record->impl));
    }
    // A copy: a handler may add handlers while it runs.
    auto handlers = record->handlers;
    for (const auto& handler : handlers) handler(event);
    if (destroyed) {
        // Clearing handlers drops whatever they captured, such as window handles that keep the
        // record alive.
        record->handlers.clear();
        // The backend window is still inside its own callback: release it later.
        queue_.post([impl] {});
    }
}

// Neither locked nor routed to the loop; build_window copies this vector on the loop.
void AppCore::add_window_created_hook(std::function<void(const ShellWindow&)> hook) {
    window_created_hooks_.push_back(std::move(hook));
}

Status AppCore::set_menu(Menu menu) {
    return call_on_loop<void>([this, menu = std::move(menu)]() mutable -> Status {
        std::weak_ptr<AppCore> weak = weak_from_this();
        auto activate = [weak](const MenuActivation& activation) {
            if (auto core = weak.lock()) core->menu_activated(activation);
        };
        if (auto st = backend_->set_app_menu(menu, std::move(activate)); !st) return st;
        // The menu is stored only after the backend accepted it, so on failure the previous menu
        // stays.
        app_menu_ = std::move(menu);
        return ok();
    });
}

// Off the loop this waits for the loop; if the loop has ended, the handler is silently dropped.
void AppCore::add_menu_handler(MenuEventHandler handler) {
    if (queue_.is_loop_thread()) {
        menu_handlers_.push_back(std::move(handler));
        return;
    }
    (void)call_on_loop<void>([this, handler = std::move(handler)]() mutable -> Status {
        menu_handlers_.push_back(std::move(handler));
        return ok();
    });
}

void AppCore::menu_activated(const MenuActivation& activation) {
    AppHandle app(shared_from_this());
    // A copy: a handler may add handlers while it runs.
    auto handlers = menu_handlers_;
    for (const auto& handler : handlers) handler(app, activation);
}

Result<NotifyIcon> AppCore::build_tray_icon(NotifyIconSpec description) {
    return call_on_loop<NotifyIcon>([this, description = std::move(description)]() mutable -> Result<NotifyIcon> {
        auto record = std::make_shared<TrayRecord>();
        record->menu = description.menu;
        record->on_pointer = description.on_pointer_event;
        std::weak_ptr<AppCore> weak = weak_from_this();
        std::weak_ptr<TrayRecord> weak_record = record;
        TraySink sink;
        sink.menu = [weak](const MenuActivation& activation) {
            if (auto core = weak.lock()) core->menu_activated(activation);
        };
        sink.pointer = [weak, weak_record](const NotifyIconPointer& pointer) {
            auto core = weak.lock();
            auto r = weak_record.lock();
            if (!core || !r || !r->on_pointer) return;
            AppHandle app(core);
            r->on_pointer(app, pointer);
        };
        auto impl = backend_->create_tray_icon(description, std::move(sink));
        if (!impl) return std::unexpected(impl.error());
        record->impl = std::move(*impl);
        // The icon's menu handler joins the application-wide list, so it also sees activations of
        // every other menu; it is added only after the backend succeeded.
        if (description.on_menu_event) menu_handlers_.push_back(std::move(description.on_menu_event));
        trays_.push_back(std::move(record));
        // The record stays in trays_ until teardown; the returned value carries only the spec's
        // id.
        return NotifyIcon(description.id);
    });
}

void AppCore::add_service(std::type_index type, std::shared_ptr<Service> service) {
    // emplace keeps the first service registered for a type and ignores a second one.
    services_by_type_.emplace(type, std::move(service));
}

void AppCore::service_set_up(std::shared_ptr<Service> service) { services_.push_back(std::move(service)); }

std::shared_ptr<Service> AppCore::find_service(std::type_index type) {
    auto it = services_by_type_.find(type);
    return it == services_by_type_.end() ? nullptr : it->second;
}

void AppCore::run_exit_hooks() {
    // Runs once, even if exit and a restart's clean-up both reach it; on_exit goes in reverse
    // set-up order.
    if (exit_hooks_done_) return;
    exit_hooks_done_ = true;
    AppHandle app(shared_from_this());
    for (auto it = services_.rbegin(); it != services_.rend(); ++it) (*it)->on_exit(app);
}

void AppCore::begin_exit() {
    // The flag is stored on every call, but services hear on_exit_requested only the first time,
    // in set-up order.
    exiting_.store(true);
    if (exit_requested_) return;
    exit_requested_ = true;
    AppHandle app(shared_from_this());
    for (const auto& service : services_) service->on_exit_requested(app);
}

void AppCore::exit(int code) {
    // At once, from any thread: what is already queued sees it.
    exiting_.store(true);
    auto self = shared_from_this();
    // The closure holds the core strongly, so the core lives until the quit has run.
    auto quit = [self, code] {
        self->begin_exit();
        self->run_exit_hooks();
        self->backend_->quit(code);
    };
    if (queue_.is_loop_thread()) {
        quit();
    } else {
        queue_.post(std::move(quit));
    }
}

namespace {

// How long the installed program may take to answer.
constexpr std::chrono::seconds kRestartProbeBound{5};

Task<void> probe_then_restart(std::shared_ptr<AppCore> core, AppCore::RestartDone done) {
    // Off the loop: it waits for another program. A quit stops the wait.
    std::function<Status()> probe = [core] {
        return core->backend().probe_restart_target(kRestartProbeBound, core->tasks().stop_token());
    };
    // Returns a Result wrapping the probe's Status; the next line flattens a failure of the
    // blocking run itself into the same error.
    auto answer = co_await core->tasks().run_blocking<Status>(std::move(probe));
    Status answered = answer ? *answer : Status(std::unexpected(answer.error()));
    // Dropped once the loop has ended: nothing to restart then.
    (void)core->queue().post([core, answered = std::move(answered), done = std::move(done)] {
        core->finish_restart(answered, done);
    });
}

}  // namespace

void AppCore::restart(RestartDone done) {
    // An ending application ignores the request, and done is never called.
    if (exiting()) return;
    // Set before the probe starts, so services keep work taken in from outside for the next
    // program while it waits.
    restarting_.store(true);
    tasks_->spawn(probe_then_restart(shared_from_this(), std::move(done)), "restart");
}

void AppCore::abandon_restart() {
    restarting_.store(false);
    AppHandle app(shared_from_this());
    // Services resume the work they kept, in set-up order.
    for (const auto& service : services_) service->on_restart_abandoned(app);
}

void AppCore::finish_restart(const Status& answered, const RestartDone& done) {
    // A quit that came while the installed program was asked.
    if (exiting()) return;
    if (!answered) {
        std::fprintf(stderr, "orvane: cannot restart: %s; the running program goes on\n", answered.error().message.c_str());
        abandon_restart();
        if (done) done(answered);
        return;
    }
    bool cleaned_up = false;
    // The backend calls this just before replacing the process: begin_exit stops intake, services
    // append kept work to the arguments in set-up order, then exit hooks run; cleaned_up records
    // that this happened.
    Status st = backend_->restart([&] {
        begin_exit();
        // Once nothing more comes in: what the services kept goes on.
        std::vector<std::string> arguments;
        for (const auto& service : services_) service->add_restart_arguments(arguments);
        run_exit_hooks();
        cleaned_up = true;
        return arguments;
    });
    if (st) {
        if (done) done(st);
        return;
    }
    // The failure came before the clean-up ran, so nothing was shut down and the program can go
    // on.
    if (!cleaned_up) {
        // A quit signal came first: the program ends instead.
        if (exiting()) return;
        std::fprintf(stderr, "orvane: cannot restart: %s; the running program goes on\n", st.error().message.c_str());
        abandon_restart();
        if (done) done(st);
        return;
    }
    // The clean-up has run: nothing to go back to.
    std::fprintf(stderr, "orvane: cannot restart: %s\n", st.error().message.c_str());
    backend_->quit(1);
}

void AppCore::teardown() {
    // Closing the queue first means nothing new is posted while members are released.
    queue_.close();
    std::map<std::string, std::shared_ptr<WindowRecord>, std::less<>> windows;
    {
        std::lock_guard lock(windows_mutex_);
        // Records are swapped out under the lock and released outside it, so handler or impl
        // destructors that reach windows_mutex_ cannot deadlock.
        windows.swap(windows_);
    }
    for (auto& [_, record] : windows) {
        record->handlers.clear();
        record->impl.reset();
    }
    windows.clear();
    window_created_hooks_.clear();
    menu_handlers_.clear();
    trays_.clear();
    app_menu_.reset();
    bridge_.clear();
    events_.clear();
    // Tasks stop before state and services are cleared, since running tasks may still use them.
    if (tasks_) tasks_->shutdown();
    state_.clear();
    services_by_type_.clear();
    services_.clear();
}

}  // namespace orvane
