// The update component as start-up registers it: its settings come from the
// context's updater settings.

#include <gtest/gtest.h>

#include "platform/testing/test_backend.hpp"
#include "updater/update_service.hpp"

namespace orvane {
namespace {

// The same key text goes into every case, so only the endpoint, or whether one is present, decides
// the outcome.
const char* kPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDczN0Q1MjA5N0M5QUQ4N0MKUldSODJKcDhDVko5YzRQcVFmOGVvM0JKOS90ZnBDVkRMSW9CZ1NWVzdGR2ZXSmdiQ3djQ1lmdXEK";

// Builds a full app on the test backend and a manually driven task runtime, with `service`
// registered and the context holding package version 1.2.3 and `settings` as its updater settings.
// It reports only whether the build succeeded. The caller keeps its own pointer to the service, so
// it can inspect the service after the build.
Status build_with(std::optional<UpdaterSettings> settings, std::shared_ptr<UpdateService> service) {
    AppBuilder builder(std::make_shared<testing::TestBackend>(), TaskRuntime::create_manual());
    builder.add_service<UpdateService>(service);
    ShellContext context;
    // The dereference relies on the literal always parsing as a valid semantic version.
    context.package_info.version = *parse_semver("1.2.3");
    context.settings.updater = std::move(settings);
    auto app = builder.build(std::move(context));
    // On success the built app is dropped, and only an empty success value is returned.
    if (!app) return std::unexpected(app.error());
    return {};
}

TEST(UpdateServiceSettings, EndpointsMustBeHttpsOrLoopbackHttp) {
    struct Case {
        std::string endpoint;
        bool accepted;
    } cases[] = {
        {"https://releases.orvane.app/updater.json", true},
        {"http://127.0.0.1:47832/updater.json", true},
        {"http://localhost:47832/updater.json", true},
        {"http://[::1]:47832/updater.json", true},
        {"http://releases.orvane.app/updater.json", false},
        {"http://127.example/updater.json", false},
        {"ftp://releases.orvane.app/updater.json", false},
        {"not a url", false},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh service, so a client left by an earlier accepted case cannot make
        // a later rejected case look accepted.
        auto service = std::make_shared<UpdateService>();
        auto built = build_with(UpdaterSettings{{c.endpoint}, kPubkey}, service);
        EXPECT_EQ(built.has_value(), c.accepted) << c.endpoint << (built ? "" : ": " + built.error().message);
        // A client must exist exactly when the build succeeds, and must be absent after a refused
        // build.
        EXPECT_EQ(service->client() != nullptr, c.accepted) << c.endpoint;
    }
}

TEST(UpdateServiceSettings, MissingOrMalformedSettingsFailTheBuild) {
    // The shape of the configuration's value (a missing key included) is the
    // context's to check (service_settings_test); here: no settings, and
    // settings without an endpoint.
    const std::optional<UpdaterSettings> configs[] = {
        std::nullopt,
        UpdaterSettings{{}, kPubkey},
    };
    // The streamed label tells which of the two configurations wrongly built.
    for (const auto& config : configs) {
        EXPECT_FALSE(build_with(config, std::make_shared<UpdateService>()).has_value())
            << (config ? "no endpoint" : "none");
    }
}

}  // namespace
}  // namespace orvane
