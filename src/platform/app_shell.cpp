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
    auto tasks = tasks_ ? tasks_ : TaskRuntime::create();
    auto core = std::make_shared<AppCore>(backend_, tasks);
    core->queue().bind_to_current_thread();
    core->bridge().set_grant_check(context.grants);
    add_platform_page_commands(core->bridge().commands());
    for (const auto& add : page_commands_) add(core->bridge().commands());
    core->set_context(std::move(context));
    if (auto st = backend_->init(core->context(), core); !st) {
        core->teardown();
        return std::unexpected(st.error());
    }
    for (auto& [type, service] : services_) core->add_service(type, service);
    AppHandle app(core);
    for (auto& service : core->services()) {
        if (auto st = service->setup(app); !st) {
            core->teardown();
            return std::unexpected(st.error());
        }
    }
    return App(core, setup_);
}

App::App(std::shared_ptr<AppCore> core, std::function<Status(AppHandle&)> setup)
    : core_(std::move(core)), setup_(std::move(setup)) {}

App::~App() {
    if (core_) core_->teardown();
}

int App::run() {
    auto core = core_;
    core->queue().bind_to_current_thread();
    int code = core->backend().run([core, setup = setup_] {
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
