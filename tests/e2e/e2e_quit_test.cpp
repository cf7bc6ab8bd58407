// The real client's end, seen from outside: "Quitter Orvane" from the tray
// ends the process at once whatever runs in the background (a slow download,
// an installer that waits), and SIGTERM is a clean quit. Under Xvfb and a
// private session bus, with a tray host of the test's own.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>


#include <algorithm>
#include <cstring>
#include <iterator>
#include <sstream>

#include "e2e_map_watch.hpp"
#include "e2e_support.hpp"
#include "file_contents.hpp"
#include "e2e_update_pill.hpp"
#include "e2e_update_server.hpp"
#include "fake_status_notifier_watcher.hpp"

namespace orvane::e2e {
namespace {

namespace fs = std::filesystem;
using tray_test::TrayHost;

const fs::path kOutput = fs::path(ORVANE_TEST_OUTPUT_DIR) / "e2e";
constexpr const char* kVersion = "9.9.9";
// What the user may wait for after asking to quit.
constexpr auto kQuitBound = 3s;

// The files named `name` anywhere under `dir`.
std::vector<fs::path> files_named(const fs::path& dir, const std::string& name) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->path().filename() == name) out.push_back(it->path());
    }
    return out;
}

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// How long the client takes from exec to its end when it only answers its
// version (median of three): the reference for the ends measured in the same
// test, on the same machine under the same load.
std::optional<std::chrono::milliseconds> version_answer_time(const std::vector<std::string>& env) {
    std::vector<std::chrono::milliseconds> times;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        ClientProcess version(ORVANE_E2E_CLIENT, {"--version"}, env, kOutput / "version.stderr");
        if (version.wait_exit(30s) != 0) return std::nullopt;
        times.push_back(since(start));
    }
    std::sort(times.begin(), times.end());
    return times[1];
}

struct E2eQuit : ::testing::Test {
    TempHome home;
    UpdateServer updates;
    TrayHost tray;
    std::optional<ClientProcess> client;
    fs::path installs = home.root / "installs";

    void SetUp() override {
        fs::create_directories(kOutput);
        fs::create_directories(installs);
        ASSERT_EQ(tray.not_ready(), "");
    }
    void TearDown() override {
        client.reset();
        // An installer left waiting by the test ends with it.
        std::ifstream pid_file(installs / "installer.pid");
        if (pid_t pid = 0; pid_file >> pid && pid > 0) ::kill(pid, SIGKILL);
    }
    void launch(const std::string& name) {
        ASSERT_TRUE(updates.start());
        auto env = home.env();
        env.push_back("ORVANE_E2E_INSTALLER_DIR=" + installs.string());
        client.emplace(ORVANE_E2E_CLIENT, std::vector<std::string>{}, env, kOutput / (name + ".stderr"));
        ASSERT_TRUE(client->started());
        ASSERT_TRUE(tray.wait_for_item(60s)) << "the tray icon did not register";
    }
};

TEST_F(E2eQuit, QuitterOrvaneDuringASlowDownloadEndsTheProcessAtOnce) {
    // 300 KiB at 16 KiB/s: about 19 s to arrive.
    updates.offer(kVersion, random_package(300 << 10), "Corrections");
    updates.pace(16 << 10);
    launch("quit-downloading");
    ASSERT_TRUE(updates.wait_for(UpdateServer::package_path(kVersion), 40s)) << "the download did not start";
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(client->running());

    ASSERT_TRUE(tray.click("Quitter Orvane"));
    EXPECT_EQ(client->wait_exit(kQuitBound), 0) << "the process outlived the quit by more than 3 s";
}

TEST_F(E2eQuit, QuitterOrvaneWhileTheInstallerWaitsEndsTheProcessAndLeavesTheInstallerRunning) {
    std::ofstream(installs / "hang") << 120 << '\n';
    updates.offer(kVersion, random_package(64 << 10), "Corrections");
    launch("quit-installing");
    ASSERT_TRUE(updates.wait_for(UpdateServer::package_path(kVersion), 40s)) << "the package was not downloaded";
    ASSERT_TRUE(press_install(kOutput / "quit-installing-pill.png")) << "no install button to press";
    ASSERT_TRUE(eventually([&] { return fs::exists(installs / "package-1.deb"); }, 30s)) << "the installer did not start";
    pid_t installer = 0;
    std::ifstream(installs / "installer.pid") >> installer;
    ASSERT_GT(installer, 0);

    ASSERT_TRUE(tray.click("Quitter Orvane"));
    EXPECT_EQ(client->wait_exit(kQuitBound), 0) << "the process waited for the installer";
    // Stopping a package manager half-way would break the system's packages:
    // the installer goes on, on its own.
    EXPECT_EQ(::kill(installer, 0), 0) << "the installer was stopped";
}

TEST_F(E2eQuit, SigtermToAnIdleClientIsACleanQuit) {
    updates.no_update();
    launch("sigterm-idle");
    ASSERT_TRUE(wait_for_main_window()) << "no main window";
    ASSERT_TRUE(updates.wait_for(UpdateServer::kManifestPath, 30s)) << "the client did not check for updates";
    ASSERT_FALSE(files_named(home.root / "run", "instance.sock").empty()) << "no single-instance socket";

    ASSERT_EQ(::kill(client->pid(), SIGTERM), 0);
    EXPECT_EQ(client->wait_exit(kQuitBound), 0);
    // The exit hooks ran: the socket is gone and the window's place is kept.
    EXPECT_TRUE(files_named(home.root / "run", "instance.sock").empty());
    EXPECT_FALSE(files_named(home.root / "config", "window-state.json").empty());
}

// The quit signals are blocked during start-up, but not for what the program
// starts: the engine's processes (one of them started before the loop runs)
// can be ended by them as any process can.
TEST_F(E2eQuit, TheEnginesProcessesStartWithNoQuitSignalBlocked) {
    updates.no_update();
    launch("children-signals");
    ASSERT_TRUE(wait_for_main_window()) << "no main window";
    std::vector<std::string> children;
    ASSERT_TRUE(eventually(
        [&] {
            std::istringstream list(testing::slurp("/proc/" + std::to_string(client->pid()) + "/task/" +
                                                   std::to_string(client->pid()) + "/children"));
            children.assign(std::istream_iterator<std::string>(list), {});
            return children.size() >= 2;
        },
        30s))
        << "the engine's processes did not start";
    const unsigned long long quit_signals = (1ull << (SIGHUP - 1)) | (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
    for (const auto& child : children) {
        std::istringstream status(testing::slurp("/proc/" + child + "/status"));
        std::string line, name;
        std::optional<unsigned long long> blocked;
        while (std::getline(status, line)) {
            if (line.starts_with("Name:")) name = line.substr(5);
            if (line.starts_with("SigBlk:")) blocked = std::stoull(line.substr(7), nullptr, 16);
        }
        ASSERT_TRUE(blocked) << child;
        EXPECT_EQ(*blocked & quit_signals, 0u) << name << " " << std::hex << *blocked;
    }
}

// A quit signal already pending when the program is executed, as a restart's
// exec or a logout during start-up leaves it: the program ends with 0 before
// any window maps, at most a second later than answering its version takes.
TEST_F(E2eQuit, AQuitSignalPendingAtExecEndsTheProgramBeforeAnyWindowMaps) {
    updates.no_update();
    ASSERT_TRUE(updates.start());
    auto env = home.env();
    env.push_back("ORVANE_E2E_INSTALLER_DIR=" + installs.string());
    MapWatch watch;
    ASSERT_TRUE(watch.open());
    const auto reference = version_answer_time(env);
    ASSERT_TRUE(reference) << "the client does not answer its version";
    std::vector<std::chrono::milliseconds> ends;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        (void)watch.maps();
        const auto start = Clock::now();
        ClientProcess pending(ORVANE_E2E_CLIENT, {}, env, kOutput / ("pending-at-exec-" + std::to_string(signal) + ".stderr"),
                              InheritedState{.pending = {signal}});
        ASSERT_TRUE(pending.started());
        EXPECT_EQ(pending.wait_exit(30s), 0);
        ends.push_back(since(start));
        EXPECT_EQ(watch.maps(), 0u) << "a window was mapped";
    }
    // The three take the same path: their median against the reference's.
    std::sort(ends.begin(), ends.end());
    EXPECT_LE(ends[1], *reference + 1s) << "answering the version takes " << reference->count() << " ms";
    EXPECT_TRUE(files_named(home.root / "run", "instance.sock").empty());
}

// Early in start-up, before the loop runs: the signal waits until the loop
// takes it, and the end is the same clean quit, never a death by the signal,
// at most a second later than answering its version takes.
// Counted from the moment its libraries are loaded (see runs_threads).
TEST_F(E2eQuit, SigtermEarlyInStartUpIsACleanQuit) {
    updates.no_update();
    ASSERT_TRUE(updates.start());
    auto env = home.env();
    env.push_back("ORVANE_E2E_INSTALLER_DIR=" + installs.string());
    const auto reference = version_answer_time(env);
    ASSERT_TRUE(reference) << "the client does not answer its version";
    for (const auto delay : {0ms, 50ms, 150ms, 300ms, 500ms}) {
        SCOPED_TRACE(std::to_string(delay.count()) + " ms into start-up");
        ClientProcess early(ORVANE_E2E_CLIENT, {}, env,
                            kOutput / ("sigterm-early-" + std::to_string(delay.count()) + ".stderr"));
        ASSERT_TRUE(early.started());
        for (int i = 0; i < 5000 && !runs_threads(early.pid()); ++i) std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(runs_threads(early.pid())) << "the program did not start";
        std::this_thread::sleep_for(delay);
        ASSERT_EQ(::kill(early.pid(), SIGTERM), 0);
        const auto sent = Clock::now();
        EXPECT_EQ(early.wait_exit(10s), 0);
        EXPECT_LE(since(sent), *reference + 1s) << "answering the version takes " << reference->count() << " ms";
    }
    // Every run's files went with it.
    EXPECT_TRUE(files_named(home.root / "run", "instance.sock").empty());
}

}  // namespace
}  // namespace orvane::e2e
