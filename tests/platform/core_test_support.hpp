#pragma once

#include <memory>
#include <string>

#include "platform/app_shell.hpp"
#include "platform/testing/test_backend.hpp"

namespace orvane::testing {

// Grants everything except the commands listed.
class AllowAll : public CommandAuthorizer {
public:
    std::vector<std::string> refused;
    bool allows(std::string_view command, const CommandCaller&) const override {
        for (const auto& r : refused) {
            if (r == command) return false;
        }
        return true;
    }
    std::vector<nlohmann::json> global_scope_allowed(std::string_view) const override { return {}; }
};

// An application on the test backend with a manual task runtime, built and
// with its setup run, ready to be driven by a test.
struct TestApp {
    std::shared_ptr<TestBackend> backend = std::make_shared<TestBackend>();
    std::shared_ptr<TaskRuntime> tasks = TaskRuntime::create_manual();
    std::shared_ptr<AllowAll> grants = std::make_shared<AllowAll>();
    std::optional<App> app;

    explicit TestApp(CommandDispatcher dispatcher = nullptr) {
        AppBuilder builder(backend, tasks);
        if (dispatcher) builder.set_command_dispatcher(std::move(dispatcher));
        ShellContext context;
        context.identifier = "com.example.test";
        context.grants = grants;
        auto built = builder.build(std::move(context));
        if (built) app.emplace(std::move(*built));
    }
    AppHandle handle() const { return app->handle(); }
};

}  // namespace orvane::testing
