// Update checks of the real client against the loopback update server, and
// what they write into the tray's update item, read over D-Bus through a tray
// host of the test's own. Runs under Xvfb and a private session bus.

#include <gtest/gtest.h>


#include "e2e_support.hpp"
#include "e2e_update_server.hpp"
#include "fake_status_notifier_watcher.hpp"

namespace orvane::e2e {
namespace {

const std::filesystem::path kOutput = std::filesystem::path(ORVANE_TEST_OUTPUT_DIR) / "e2e";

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

using tray_test::TrayHost;
using tray_test::LayoutItem;

constexpr const char* kIdleText = "Vérifier les mises à jour";

// The client with the tray read through the fake watcher.
struct E2eUpdateTray : E2eUpdateCheck {
    TrayHost tray;
    int update_item = -1;

    void SetUp() override {
        E2eUpdateCheck::SetUp();
        ASSERT_EQ(tray.not_ready(), "");
    }
    void TearDown() override { client.reset(); }
    // Launches the client and finds the update item: the one entry between
    // the tray menu's two separators, whatever its text at that moment.
    void launch_with_tray(const std::string& name) {
        launch(name);
        ASSERT_TRUE(tray.wait_for_item(60s)) << "the tray icon did not register";
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        std::string seen = "no menu";
        while (update_item < 0 && std::chrono::steady_clock::now() < deadline) {
            if (auto layout = tray.layout()) {
                seen.clear();
                for (const LayoutItem& i : *layout) seen += "[" + (i.type == "separator" ? "—" : i.label) + "]";
                std::vector<std::size_t> separators;
                for (std::size_t i = 0; i < layout->size(); ++i) {
                    if ((*layout)[i].type == "separator") separators.push_back(i);
                }
                if (separators.size() == 2 && separators[1] == separators[0] + 2) {
                    update_item = (*layout)[separators[0] + 1].id;
                }
            }
            if (update_item < 0) std::this_thread::sleep_for(100ms);
        }
        ASSERT_GE(update_item, 0) << "the tray menu has no update item: " << seen;
    }
    std::optional<std::string> update_text() {
        auto layout = tray.layout();
        if (!layout) return std::nullopt;
        for (const LayoutItem& i : *layout) {
            if (i.id == update_item) return i.label;
        }
        return std::nullopt;
    }
    // The moment the item was first seen reading `text`, polled every 50 ms
    // for at most `limit`; `last` gets the last text read.
    std::optional<UpdateServer::Clock::time_point> wait_text(const std::string& text, std::chrono::milliseconds limit,
                                                             std::string& last) {
        const auto deadline = UpdateServer::Clock::now() + limit;
        for (;;) {
            if (auto now = update_text()) {
                last = *now;
                if (*now == text) return UpdateServer::Clock::now();
            }
            if (UpdateServer::Clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(50ms);
        }
    }
    // Clicks the item until a manifest request beyond the `seen` first ones
    // shows that a manual check runs: a click while the automatic check still
    // runs starts a check that ends at once, unseen.
    std::optional<UpdateServer::Request> click_for_a_check(std::size_t seen) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!tray.click(update_item)) return std::nullopt;
            if (auto r = updates.wait_for(UpdateServer::kManifestPath, 10s, seen + 1)) return r;
        }
        return std::nullopt;
    }
};

TEST_F(E2eUpdateTray, AReadyUpdateIsAnnouncedInTheTrayItem) {
    updates.offer("9.9.9", random_package(256 << 10), "Corrections");
    launch_with_tray("tray-ready");
    ASSERT_TRUE(updates.wait_for(UpdateServer::package_path("9.9.9"), 30s)) << "the package was not downloaded";
    std::string last;
    EXPECT_TRUE(wait_text("Mettre à jour vers 9.9.9\u2026", 20s, last)) << "the item reads: " << last;
    EXPECT_TRUE(client->running());
}

// A manual check from the tray item: its outcome's text, then the idle text
// again 4 s later.
struct ManualCheckCase {
    const char* name;
    std::function<void(UpdateServer&)> serve;
    std::string outcome_text;
    friend void PrintTo(const ManualCheckCase& c, std::ostream* os) { *os << c.name; }
};

struct E2eManualCheck : E2eUpdateTray, ::testing::WithParamInterface<ManualCheckCase> {};

TEST_P(E2eManualCheck, ShowsItsOutcomeThenTheIdleTextFourSecondsLater) {
    GetParam().serve(updates);
    launch_with_tray(std::string("tray-") + GetParam().name);
    // The automatic check comes first and shows nothing of these outcomes.
    ASSERT_TRUE(updates.wait_for(UpdateServer::kManifestPath, 30s)) << "no automatic check within 30 s";
    std::this_thread::sleep_for(1s);
    std::string last;
    ASSERT_TRUE(wait_text(kIdleText, 5s, last)) << "the item reads: " << last;

    const auto manual = click_for_a_check(updates.count(UpdateServer::kManifestPath));
    ASSERT_TRUE(manual) << "a click on the item started no check";
    const auto outcome = wait_text(GetParam().outcome_text, 10s, last);
    ASSERT_TRUE(outcome) << "the item reads: " << last;
    const auto idle = wait_text(kIdleText, 20s, last);
    ASSERT_TRUE(idle) << "the item reads: " << last;
    // The reset waits 4 s from the outcome's text, which follows the request.
    EXPECT_GE(std::chrono::duration<double>(*idle - manual->at).count(), 4.0);
    EXPECT_LE(std::chrono::duration<double>(*idle - *outcome).count(), 4.0 + 3.0);
    EXPECT_TRUE(client->running());
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, E2eManualCheck,
    ::testing::Values(
        ManualCheckCase{"up_to_date", [](UpdateServer& s) { s.no_update(); },
                        std::string("Orvane ") + ORVANE_E2E_APP_VERSION + " est à jour"},
        ManualCheckCase{"bad_signature",
                        [](UpdateServer& s) {
                            s.offer("9.9.9", random_package(64 << 10), "Corrections",
                                    UpdateServer::Signature::other_bytes);
                        },
                        "Vérification impossible"}),
    [](const ::testing::TestParamInfo<ManualCheckCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::e2e
