// A quit that the system asks for while the application starts: the build
// goes no further than the step it is at, only what was set up is cleaned up,
// the setup hook never runs and no window shows; the program ends with 0.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/app_shell.hpp"
#include "platform/testing/test_backend.hpp"

namespace orvane::testing {
namespace {

struct Journal {
    std::vector<std::string> lines;
};

struct StepService : Service {
    StepService(std::string name, bool backend, Journal& journal, std::function<void()> on_setup)
        : name(std::move(name)), backend(backend), journal(journal), on_setup(std::move(on_setup)) {}
    Status setup(AppHandle&) override {
        journal.lines.push_back("setup " + name);
        if (on_setup) on_setup();
        return {};
    }
    void on_exit_requested(AppHandle&) override { journal.lines.push_back("stop " + name); }
    void on_exit(AppHandle&) override { journal.lines.push_back("exit " + name); }
    bool needs_backend() const override { return backend; }

    std::string name;
    bool backend;
    Journal& journal;
    std::function<void()> on_setup;
};
struct First : StepService {
    using StepService::StepService;
};
struct Second : StepService {
    using StepService::StepService;
};
struct Early : StepService {
    using StepService::StepService;
};

TEST(StartUpQuit, StopsAtTheStepWhereItIsNotedAndCleansUpOnlyWhatWasSetUp) {
    struct Case {
        const char* noted;  // the step after which the quit is noted
        std::vector<std::string> journal;
        bool window_shown;
    } cases[] = {
        {"before anything", {}, false},
        // The service that needs no backend is set up before the backend starts.
        {"early", {"setup early", "stop early", "exit early"}, false},
        {"first",
         {"setup early", "setup first", "stop early", "stop first", "exit first", "exit early"},
         false},
        {"second",
         {"setup early", "setup first", "setup second", "stop early", "stop first", "stop second", "exit second",
          "exit first", "exit early"},
         false},
        // Inside the setup hook, just before its window is built.
        {"setup hook",
         {"setup early", "setup first", "setup second", "hook", "stop early", "stop first", "stop second",
          "exit second", "exit first", "exit early"},
         false},
        {"never",
         {"setup early", "setup first", "setup second", "hook", "stop early", "stop first", "stop second",
          "exit second", "exit first", "exit early"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.noted);
        const std::string noted = c.noted;
        Journal journal;
        std::atomic<bool> quit{noted == "before anything"};
        auto note_after = [&](const std::string& step) {
            return [&quit, noted, step] {
                if (noted == step) quit = true;
            };
        };
        auto backend = std::make_shared<TestBackend>();
        backend->quit_requested_probe = [&quit] { return quit.load(); };
        bool backend_started = false;
        AppBuilder builder(backend, TaskRuntime::create_manual());
        builder.add_service<First>(std::make_shared<First>("first", true, journal, note_after("first")));
        builder.add_service<Early>(std::make_shared<Early>("early", false, journal, [&, after = note_after("early")] {
            backend_started = backend->context != nullptr;
            after();
        }));
        builder.add_service<Second>(std::make_shared<Second>("second", true, journal, note_after("second")));
        builder.set_setup_hook([&, after = note_after("setup hook")](AppHandle& app) -> Status {
            journal.lines.push_back("hook");
            after();
            ShellWindowSpec spec("main", PageAddress::app("index.html"));
            if (auto built = app.build_window(std::move(spec)); !built) return std::unexpected(built.error());
            // The end the program asks for itself, once set up.
            app.exit(0);
            return {};
        });
        auto app = builder.build(ShellContext{});
        ASSERT_TRUE(app) << app.error().message;
        EXPECT_EQ(app->run(), 0);
        EXPECT_EQ(journal.lines, c.journal);
        EXPECT_FALSE(backend_started) << "the guard-like service waited for the backend";
        auto window = backend->window("main");
        const bool shown = window && !window->log.empty() && window->log.front() == "show";
        EXPECT_EQ(shown, c.window_shown);
    }
}

}  // namespace
}  // namespace orvane::testing
