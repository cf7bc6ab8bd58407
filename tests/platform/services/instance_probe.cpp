// Plays a launch of the program for the single-instance tests: it builds the
// application with the real guard and deep-link router, as the program does.
// A second launch forwards its arguments and ends with exit code 0 inside the
// build. The first listens for deep links from before the router starts, so
// that it sees every link the router ever emits, runs its loop, and prints
// "primary" in its setup step, then one line per second launch ("launch
// <arguments>", see launch_text) and per deep link ("deep-link <JSON
// payload>"), until its standard input closes or 30 s have passed.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <poll.h>
#include <unistd.h>

#include "platform/services/configured_deep_link_router.hpp"
#include "platform/services/socket_instance_guard.hpp"
#include "platform/testing/loop_thread_app.hpp"
#include "services_test_support.hpp"
#include "shell/second_instance.hpp"

using namespace orvane;

namespace {

void print_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Set up before the router: listens to its event from the start.
class EarlyLinkListener : public Service {
public:
    Status setup(AppHandle& app) override {
        app.events().listen(DeepLinkRouter::kEvent,
                            [](const nlohmann::json& payload) { print_line("deep-link " + payload.dump()); });
        return ok();
    }
};

}  // namespace

int main() {
    const char* identifier = std::getenv("ORVANE_PROBE_IDENTIFIER");
    auto backend = testing::threaded_loop_backend();
    AppBuilder builder(backend, TaskRuntime::create());
    SocketInstanceGuardSettings settings;
    settings.on_second_instance = [](AppHandle& app, const SecondLaunch& launch) {
        print_line("launch " + testing::launch_text(launch.args));
        // The program's own handler: the link goes to the deep-link router.
        orvane::on_second_instance(app, launch);
    };
    builder.add_service<SingleInstanceGuard>(std::make_shared<SocketInstanceGuard>(std::move(settings)));
    builder.add_service<EarlyLinkListener>(std::make_shared<EarlyLinkListener>());
    builder.add_service<DeepLinkRouter>(std::make_shared<ConfiguredDeepLinkRouter>());
    builder.set_setup_hook([](AppHandle&) -> Status {
        print_line("primary");
        return ok();
    });
    ShellContext context;
    context.identifier = identifier ? identifier : "com.example.probe";
    context.settings.deep_link = DeepLinkSettings{{"orvane"}};
    auto app = builder.build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "probe: %s\n", app.error().message.c_str());
        return 101;
    }
    AppHandle handle = app->handle();
    std::thread input([handle] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd in{0, POLLIN, 0};
            if (::poll(&in, 1, 100) > 0) {
                char c;
                if (::read(0, &c, 1) <= 0) break;
            }
        }
        handle.exit(0);
    });
    int code = app->run();
    input.join();
    return code;
}
