/*
 * Builds and runs the application. The builder creates the core, wires grants and page commands
 * into its bridge, registers every service by type, and sets services up in two passes around the
 * backend's init, checking for a quit before each step. App owns the core, runs the backend loop
 * with the setup hook at its first event, and tears the core down after the loop or when
 * destroyed.
 */
#include "platform/app_shell.hpp"

#include <cstdio>

namespace orvane {

AppBuilder::AppBuilder(std::shared_ptr<Backend> backend, std::shared_ptr<TaskRuntime> tasks)
    : backend_(std::move(backend)), tasks_(std::move(tasks)) {}

AppBuilder& AppBuilder::add_page_commands(std::function<void(PageCommandRegistry&)> add) {
    page_commands_.push_back(std::move(add));
    return *this;
}

AppBuilder& AppBuilder::set_setup_hook(std::function<Status(AppHandle&)> hook) {
    setup_ = std::move(hook);
    return *this;
}

Result<App> AppBuilder::build(ShellContext context) {
    // Without a runtime given, each build creates its own.
    auto tasks = tasks_ ? tasks_ : TaskRuntime::create();
    auto core = std::make_shared<AppCore>(backend_, tasks);
    // The building thread becomes the loop thread, so setups that go through call_on_loop run
    // inline instead of waiting on a loop that is not running yet.
    core->queue().bind_to_current_thread();
    core->bridge().set_grant_check(context.grants);
    add_platform_page_commands(core->bridge().commands());
    for (const auto& add : page_commands_) add(core->bridge().commands());
    core->set_context(std::move(context));
    // All services are findable by type before any setup runs, so a setup can look up a service
    // not yet set up.
    for (auto& [type, service] : services_) core->add_service(type, service);
    AppHandle app(core);
    // A quit noted between two steps: what is set up is cleaned up, and the
    // rest never starts.
    auto quit_noted = [&] {
        if (!backend_->quit_requested()) return false;
        // On the loop thread exit runs at once: services set up so far get their exit hooks and
        // the backend is told to quit.
        core->exit(0);
        return true;
    };
    auto set_up = [&](const std::shared_ptr<Service>& service) -> Status {
        if (auto st = service->setup(app); !st) {
            // A failed setup tears down without exit hooks, even for services already set up.
            core->teardown();
            return st;
        }
        core->service_set_up(service);
        return ok();
    };
    for (auto& [type, service] : services_) {
        if (service->needs_backend()) continue;
        // A null setup hook makes run skip any setup.
        if (quit_noted()) return App(core, nullptr);
        if (auto st = set_up(service); !st) return std::unexpected(st.error());
    }
    if (quit_noted()) return App(core, nullptr);
    if (auto st = backend_->init(core->context(), core); !st) {
        core->teardown();
        return std::unexpected(st.error());
    }
    for (auto& [type, service] : services_) {
        if (!service->needs_backend()) continue;
        if (quit_noted()) return App(core, nullptr);
        if (auto st = set_up(service); !st) return std::unexpected(st.error());
    }
    if (quit_noted()) return App(core, nullptr);
    return App(core, setup_);
}

App::App(std::shared_ptr<AppCore> core, std::function<Status(AppHandle&)> setup)
    : core_(std::move(core)), setup_(std::move(setup)) {}

App::~App() {
    if (core_) core_->teardown();
}

int App::run() {
    auto core = core_;
    // Rebinds, since run may happen on a different thread from build.
    core->queue().bind_to_current_thread();
    int code = core->backend().run([core, setup = setup_] {
        // A quit taken before the loop's first event: nothing is set up, and
        // no window shows.
        if (core->exiting()) return;
        if (core->backend().quit_requested()) {
            core->exit(0);
            return;
        }
        if (!setup) return;
        AppHandle app(core);
        if (auto st = setup(app); !st) {
            std::fprintf(stderr, "orvane: the application could not be set up: %s\n", st.error().message.c_str());
            core->backend().quit(1);
        }
    });
    core->teardown();
    return code;
}

}  // namespace orvane
