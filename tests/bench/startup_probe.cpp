// The client's start-up, timed from outside (hyperfine): the same platform,
// context thread and start page as the client, ending the process at the
// moment being measured:
//   startup_probe script   the start page's first script runs
//   startup_probe paint    the start page has been painted once
// Run under a virtual display: xvfb-run hyperfine 'startup_probe script' ...

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "context/build_app_context.hpp"
#include "context/embedded_pages.hpp"
#include "context/make_shell_context.hpp"
#include "shell/run_desktop_app.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace {

using namespace orvane;

// The start page's grants, plus the probe's own command.
class ProbeGrants : public GrantCheck {
public:
    explicit ProbeGrants(std::shared_ptr<const GrantCheck> inner) : inner_(std::move(inner)) {}
    bool allows(std::string_view command, const CommandCaller& caller) const override {
        return command == "startup_probe" || inner_->allows(command, caller);
    }
    std::vector<nlohmann::json> global_scope_allowed(std::string_view s) const override {
        return inner_->global_scope_allowed(s);
    }

private:
    std::shared_ptr<const GrantCheck> inner_;
};

constexpr const char* kAtFirstScript = "window.__ORVANE_IPC__.invoke('startup_probe');";
constexpr const char* kAtFirstPaint = R"JS(document.addEventListener('DOMContentLoaded', () => {
  requestAnimationFrame(() => requestAnimationFrame(() => window.__ORVANE_IPC__.invoke('startup_probe')));
});)JS";

const auto kStart = std::chrono::steady_clock::now();

// With ORVANE_PROBE_TRACE set, each step's time since main() on stderr.
void trace(const char* step) {
    static const bool on = std::getenv("ORVANE_PROBE_TRACE") != nullptr;
    if (!on) return;
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - kStart).count();
    std::fprintf(stderr, "%8.1f ms  %s\n", ms, step);
}

}  // namespace

int main(int argc, char** argv) {
    const bool paint = argc > 1 && std::string(argv[1]) == "paint";
    AppBuilder builder(gtk::make_gtk_backend());
    builder.add_page_commands([](PageCommandRegistry& commands) {
        commands.add("startup_probe", [](CommandInvocation&) {
            trace("probe command received");
            // The moment is reached: end at once, so that tearing the engine down
            // is not counted.
            std::_Exit(0);
        });
    });
    builder.set_setup_hook([paint](AppHandle& app) -> Status {
        trace("loop ready, setup");
        ShellWindowSpec description("main", PageAddress::app("index.html"));
        description.title = "Orvane";
        description.inner_size = LogicalSize{1360, 880};
        description.min_inner_size = LogicalSize{960, 640};
        description.center = true;
        description.init_scripts.push_back(paint ? kAtFirstPaint : kAtFirstScript);
        auto w = app.build_window(std::move(description));
        trace("main window built");
        return w ? Status{} : std::unexpected(w.error());
    });
    trace("main");
    AppContext context = context_thread_body(embedded_page_table());
    ShellContext shell = make_shell_context(std::move(context));
    shell.grants = std::make_shared<ProbeGrants>(shell.grants);
    trace("context built");
    auto app = builder.build(std::move(shell));
    trace("application built (toolkit and engine started)");
    if (!app) return 101;
    return app->run();
}
