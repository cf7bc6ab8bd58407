#pragma once

#include <memory>
#include <string>

#include "platform/app_shell.hpp"
#include "platform/testing/grant_everything.hpp"
#include "platform/testing/test_backend.hpp"

namespace orvane::testing {

using AllowAll = GrantEverything;

// An application on the test backend with a manual task runtime, built and
// with its setup run, ready to be driven by a test.
struct TestApp {
    std::shared_ptr<TestBackend> backend = std::make_shared<TestBackend>();
    std::shared_ptr<TaskRuntime> tasks = TaskRuntime::create_manual();
    std::shared_ptr<AllowAll> grants = std::make_shared<AllowAll>();
    std::optional<App> app;

    explicit TestApp(std::function<void(PageCommandRegistry&)> add_commands = nullptr) {
        AppBuilder builder(backend, tasks);
        if (add_commands) builder.add_page_commands(std::move(add_commands));
        ShellContext context;
        context.identifier = "com.example.test";
        context.grants = grants;
        auto built = builder.build(std::move(context));
        if (built) app.emplace(std::move(*built));
    }
    AppHandle handle() const { return app->handle(); }
};

}  // namespace orvane::testing
