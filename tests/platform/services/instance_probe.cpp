// Plays a launch of the program for the single-instance tests: it builds the
// application with the real guard and deep-link router, as the program does.
// A second launch forwards its arguments and ends with exit code 0 inside the
// build. The first prints "primary", then one line per second launch
// ("launch <JSON args>") and per deep link ("deep-link <JSON payload>"), until
// its standard input closes or 30 s have passed.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <poll.h>
#include <unistd.h>

#include "platform/services/configured_deep_link_router.hpp"
#include "shell/second_instance.hpp"
#include "platform/services/socket_instance_guard.hpp"
#include "platform/testing/test_backend.hpp"

using namespace orvane;

int main() {
    const char* identifier = std::getenv("ORVANE_PROBE_IDENTIFIER");
    auto backend = std::make_shared<testing::TestBackend>();
    AppBuilder builder(backend, TaskRuntime::create_manual());
    SocketInstanceGuardSettings settings;
    settings.on_second_instance = [](AppHandle& app, const SecondLaunch& launch) {
        std::printf("launch %s\n", nlohmann::json(launch.args).dump().c_str());
        std::fflush(stdout);
        // The program's own handler: the link goes to the deep-link router.
        orvane::on_second_instance(app, launch);
        std::fflush(stdout);
    };
    builder.add_service<SingleInstanceGuard>(std::make_shared<SocketInstanceGuard>(std::move(settings)));
    builder.add_service<DeepLinkRouter>(std::make_shared<ConfiguredDeepLinkRouter>());
    ShellContext context;
    context.identifier = identifier ? identifier : "com.example.probe";
    context.settings.deep_link = DeepLinkSettings{{"orvane"}};
    auto app = builder.build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "probe: %s\n", app.error().message.c_str());
        return 101;
    }
    app->handle().events().listen(DeepLinkRouter::kEvent, [](const nlohmann::json& payload) {
        std::printf("deep-link %s\n", payload.dump().c_str());
        std::fflush(stdout);
    });
    std::printf("primary\n");
    std::fflush(stdout);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        backend->pump();
        pollfd in{0, POLLIN, 0};
        if (::poll(&in, 1, 10) > 0) {
            char c;
            if (::read(0, &c, 1) <= 0) break;
        }
    }
    return 0;
}
