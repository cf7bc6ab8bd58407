// Update checks of the real client against the loopback update server.

#include <gtest/gtest.h>

#include <random>

#include "e2e_support.hpp"
#include "e2e_update_server.hpp"

namespace orvane::e2e {
namespace {

const std::filesystem::path kOutput = std::filesystem::path(ORVANE_TEST_OUTPUT_DIR) / "e2e";

std::vector<std::uint8_t> random_package(std::size_t size) {
    std::mt19937 gen(42);
    std::vector<std::uint8_t> out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(gen());
    return out;
}

struct E2eUpdateCheck : ::testing::Test {
    TempHome home;
    UpdateServer updates;
    std::optional<ClientProcess> client;
    UpdateServer::Clock::time_point launched;

    void SetUp() override { std::filesystem::create_directories(kOutput); }
    void launch(const std::string& name) {
        ASSERT_TRUE(updates.start());
        launched = UpdateServer::Clock::now();
        client.emplace(ORVANE_E2E_CLIENT, std::vector<std::string>{}, home.env(), kOutput / (name + ".stderr"));
        ASSERT_TRUE(client->started());
    }
    double seconds_after_launch(const UpdateServer::Request& r) const {
        return std::chrono::duration<double>(r.at - launched).count();
    }
};

TEST_F(E2eUpdateCheck, FirstCheckAboutSixSecondsAfterStartDownloadsTheSignedPackage) {
    const auto package = random_package(1 << 20);
    updates.offer("9.9.9", package, "Corrections");
    launch("update-first-check");

    auto manifest = updates.wait_for(UpdateServer::kManifestPath, 30s);
    ASSERT_TRUE(manifest) << "no manifest request within 30 s";
    // Never before its 6 s; how long start-up takes before them depends on
    // the machine's load, so only the 30 s wait bounds it from above.
    EXPECT_GE(seconds_after_launch(*manifest), 6.0);
    EXPECT_EQ(manifest->accept, "application/json");

    auto download = updates.wait_for(UpdateServer::package_path("9.9.9"), 20s);
    ASSERT_TRUE(download) << "the package was not downloaded";
    EXPECT_EQ(download->accept, "application/octet-stream");
    EXPECT_EQ(download->user_agent, manifest->user_agent);
    EXPECT_TRUE(client->running());
}

TEST_F(E2eUpdateCheck, NothingOfferedMeansOneRequestAndNoDownload) {
    updates.no_update();
    launch("update-no-update");
    auto manifest = updates.wait_for(UpdateServer::kManifestPath, 30s);
    ASSERT_TRUE(manifest) << "no manifest request within 30 s";
    EXPECT_GE(seconds_after_launch(*manifest), 6.0);
    // The next automatic check is 1800 s away.
    EXPECT_FALSE(updates.wait_for(UpdateServer::kManifestPath, 3s, 2));
    for (const auto& r : updates.requests()) EXPECT_EQ(r.path, UpdateServer::kManifestPath);
    EXPECT_TRUE(client->running());
}

TEST_F(E2eUpdateCheck, APackageWhoseSignatureDoesNotMatchIsFetchedOnceAndNotRetried) {
    updates.offer("9.9.9", random_package(64 << 10), "Corrections", UpdateServer::Signature::other_bytes);
    launch("update-bad-signature");
    ASSERT_TRUE(updates.wait_for(UpdateServer::package_path("9.9.9"), 30s)) << "the package was not downloaded";
    EXPECT_FALSE(updates.wait_for(UpdateServer::kManifestPath, 3s, 2));
    EXPECT_EQ(updates.count(UpdateServer::package_path("9.9.9")), 1u);
    EXPECT_TRUE(client->running());
}

}  // namespace
}  // namespace orvane::e2e
