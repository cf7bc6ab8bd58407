#pragma once

// The shell's page commands on the test backend, with fakes of the services
// they use. Every fake writes to one shared log, so tests see the order of
// effects across services.

#include "platform/testing/grant_everything.hpp"
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_commands.hpp"
#include "platform/app_shell.hpp"
#include "platform/services/external_opener.hpp"
#include "platform/testing/fake_desktop_toast.hpp"
#include "platform/testing/fake_external_opener.hpp"
#include "platform/testing/test_backend.hpp"

namespace orvane::testing {

using EffectLog = std::vector<std::string>;

// The opener's effects, in the shared log: "open <address>".
inline std::shared_ptr<FakeExternalOpener> logging_opener(const std::shared_ptr<EffectLog>& log) {
    auto opener = std::make_shared<FakeExternalOpener>(false);
    opener->on_opened = [log](const std::string& url) { log->push_back("open " + url); };
    return opener;
}

struct ShellTestApp {
    std::shared_ptr<TestBackend> backend = std::make_shared<TestBackend>();
    std::shared_ptr<TaskRuntime> tasks = TaskRuntime::create_manual();
    std::shared_ptr<EffectLog> effects = std::make_shared<EffectLog>();
    std::shared_ptr<FakeDesktopToast> toast = std::make_shared<FakeDesktopToast>();
    std::shared_ptr<FakeExternalOpener> opener = logging_opener(effects);
    std::optional<App> app;

    ShellTestApp() {
        toast->on_shown = [effects = effects] { effects->push_back("toast"); };
        AppBuilder builder(backend, tasks);
        builder.add_service<DesktopToast>(toast);
        builder.add_service<ExternalOpener>(opener);
        builder.add_page_commands(&add_app_commands);
        ShellContext context;
        context.identifier = "com.example.shell-test";
        context.grants = std::make_shared<GrantEverything>();
        auto built = builder.build(std::move(context));
        if (built) app.emplace(std::move(*built));
    }

    AppHandle handle() const { return app->handle(); }

    // Builds a window and forgets the effects of building it.
    void open_window(const std::string& label, bool focused = true) {
        ShellWindowSpec description(label, PageAddress::app("index.html"));
        description.focused = focused;
        (void)handle().build_window(std::move(description));
        backend->window(label)->log.clear();
    }

    // A page command from `label`'s local page, through the bridge; nullopt
    // while unanswered.
    std::optional<Result<Json>> call(const std::string& label, const std::string& command,
                                     const std::string& args = "{}") {
        return backend->invoke(label, command, args, "shell://localhost/index.html", true);
    }

    std::vector<std::string>& log(const std::string& label) { return backend->window(label)->log; }
};

}  // namespace orvane::testing
