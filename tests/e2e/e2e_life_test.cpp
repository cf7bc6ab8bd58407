// The program's life around the single instance, on the real client: a launch
// made just after "Quitter Orvane" is not lost, the launch after a SIGTERM is
// the instance, and the folders of a run that has ended do not stay. Runs
// under Xvfb and a private session bus, with a tray host of the test's own.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "e2e_support.hpp"
#include "e2e_update_pill.hpp"
#include "file_contents.hpp"
#include "fake_status_notifier_watcher.hpp"

namespace orvane::e2e {
namespace {

using tray_test::TrayHost;
namespace fs = std::filesystem;

const fs::path kOutput = fs::path(ORVANE_TEST_OUTPUT_DIR) / "e2e-life";

// The folders of runs under the runtime folder, by prefix ("orvane-nav-").
std::vector<fs::path> run_folders(const fs::path& runtime, const std::string& prefix) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& app : fs::directory_iterator(runtime, ec)) {
        for (const auto& entry : fs::directory_iterator(app.path(), ec)) {
            if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
        }
    }
    return found;
}

struct LifeE2e : ::testing::Test {
    TempHome home;
    Workspace ws{ORVANE_E2E_WORKSPACE_PORT};

    void SetUp() override {
        fs::create_directories(kOutput);
        serve_plain_workspace(ws);
        ASSERT_TRUE(ws.start());
    }
    std::unique_ptr<ClientProcess> launch(const std::string& name) {
        auto client = std::make_unique<ClientProcess>(ORVANE_E2E_CLIENT, std::vector<std::string>{}, home.env(),
                                                      kOutput / (name + ".stderr"));
        EXPECT_TRUE(client->started());
        return client;
    }
    fs::path runtime() const { return home.root / "run"; }
};

TEST_F(LifeE2e, ALaunchJustAfterQuitEndsWithAMainWindowOfALiveClient) {
    TrayHost tray;
    ASSERT_EQ(tray.not_ready(), "");
    auto first = launch("quit-first");
    ASSERT_TRUE(tray.wait_for_item(60s)) << "the tray icon did not register";
    ASSERT_TRUE(wait_for_main_window());
    ASSERT_TRUE(ws.wait_for_path("/dashboard", 60s));
    auto quit_id = tray.entry_id("Quitter Orvane");
    ASSERT_TRUE(quit_id) << "no quit item";
    const auto first_folders = run_folders(runtime(), "orvane-nav-");
    ASSERT_EQ(first_folders.size(), 1u) << "the navigation gate's folder is in the runtime folder";

    ASSERT_TRUE(tray.click(*quit_id));
    std::this_thread::sleep_for(200ms);
    auto second = launch("quit-second");
    EXPECT_EQ(first->wait_exit(20s), 0) << "the first did not end";
    EXPECT_FALSE(fs::exists(first_folders.front())) << "the first's folder stayed";
    // Whether the first still took it or it became the instance itself, a
    // live client shows its main window.
    EXPECT_TRUE(wait_for_main_window(60s)) << "no main window after the launch";
    EXPECT_TRUE(second->running()) << "the launch was handed to a client that was ending";
}

TEST_F(LifeE2e, AfterSigtermTheNextLaunchIsTheInstanceWithItsOwnWindow) {
    auto first = launch("sigterm-first");
    ASSERT_TRUE(wait_for_main_window());
    ASSERT_TRUE(ws.wait_for_path("/dashboard", 60s));
    const auto first_folders = run_folders(runtime(), "orvane-nav-");
    ASSERT_EQ(first_folders.size(), 1u) << "the navigation gate's folder is in the runtime folder";
    ASSERT_EQ(::kill(first->pid(), SIGTERM), 0);
    ASSERT_TRUE(first->wait_exit(10s)) << "SIGTERM did not end it";
    EXPECT_EQ(run("timeout 20 sh -c 'while xdotool search --onlyvisible --name \"^Orvane$\" >/dev/null 2>&1; "
                  "do sleep 0.2; done'"),
              0)
        << "the first's window stayed";

    auto next = launch("sigterm-next");
    EXPECT_TRUE(wait_for_main_window(60s)) << "the next launch shows no window";
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(next->running()) << "the next launch did not become the instance";
    // Whatever the first left, the folder of a run that has ended is gone.
    const auto now = run_folders(runtime(), "orvane-nav-");
    EXPECT_EQ(now.size(), 1u);
    for (const auto& folder : now) EXPECT_NE(folder, first_folders.front());
}

// A process as /proc/<pid>/stat shows it: its name, state and parent; none
// once it is gone.
struct ProcState {
    std::string name;
    char state = 0;
    pid_t ppid = 0;
};

std::optional<ProcState> proc_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) return std::nullopt;
    ProcState st;
    st.name = line.substr(open + 1, close - open - 1);
    st.state = line[close + 2];
    st.ppid = static_cast<pid_t>(std::atol(line.c_str() + close + 4));
    return st;
}

// The engine's web processes that run now as children of `pid`.
std::vector<pid_t> web_processes_of(pid_t pid) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t child = std::stoi(name);
        auto st = proc_state(child);
        if (st && st->ppid == pid && st->name == "WebKitWebProces" && st->state != 'Z') found.push_back(child);
    }
    return found;
}

// Quit after quit, by the tray's "Quitter Orvane" and by SIGTERM, each a few
// times over (a fault at quit may show in one run of several): the engine's
// web processes end with the client, not after it, and nothing of the quit
// reports a critical fault on standard error.
struct LifeE2eQuits : LifeE2e, ::testing::WithParamInterface<std::tuple<bool, int>> {};

TEST_P(LifeE2eQuits, EndTheWebProcessesWithTheClientAndReportNoCriticalFault) {
    const auto [by_tray, round] = GetParam();
    TrayHost tray;
    ASSERT_EQ(tray.not_ready(), "");
    const std::string name = std::string(by_tray ? "quit-tray-" : "quit-sigterm-") + std::to_string(round);
    auto client = launch(name);
    ASSERT_TRUE(tray.wait_for_item(60s)) << "the tray icon did not register";
    ASSERT_TRUE(wait_for_main_window());
    std::vector<pid_t> web;
    for (int i = 0; i < 600 && web.empty(); ++i) {
        web = web_processes_of(client->pid());
        if (web.empty()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(web.empty()) << "no web process runs";
    // What the quit says, after what start-up said (the indicator library's
    // own fault at start, which the tray mends, is not the quit's).
    std::error_code size_error;
    const auto said_before_quit = fs::file_size(kOutput / (name + ".stderr"), size_error);
    ASSERT_FALSE(size_error) << size_error.message();
    if (by_tray) {
        ASSERT_TRUE(tray.click("Quitter Orvane"));
    } else {
        ASSERT_EQ(::kill(client->pid(), SIGTERM), 0);
    }
    ASSERT_EQ(client->wait_exit(20s), 0);
    // At once: the client's end is the moment that counts. A zombie has
    // ended; its new parent reaps it.
    for (pid_t pid : web) {
        auto st = proc_state(pid);
        EXPECT_TRUE(!st || st->name != "WebKitWebProces" || st->state == 'Z')
            << "web process " << pid << " outlived the client";
    }
    std::ifstream err(kOutput / (name + ".stderr"));
    const std::string said((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_EQ(said.find("CRITICAL", said_before_quit), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Ways, LifeE2eQuits, ::testing::Combine(::testing::Bool(), ::testing::Range(0, 3)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, int>>& info) {
                             return std::string(std::get<0>(info.param) ? "tray_" : "sigterm_") +
                                    std::to_string(std::get<1>(info.param));
                         });

// A burst of launches, each with its own sign-in link, while the instance is
// still starting (its socket is there long before its window): every one is
// answered and ends with 0, none gives up, and one instance with one main
// window remains.
TEST_F(LifeE2e, ABurstOfLaunchesDuringStartUpIsAnsweredAndLeavesOneInstance) {
    const fs::path socket = runtime() / "com.brisko.orvane" / "instance.sock";
    auto first = launch("burst-first");
    ASSERT_TRUE(eventually([&] { return fs::exists(socket); }, 60s)) << "the instance did not listen";
    constexpr int kBurst = 20;
    std::vector<std::unique_ptr<ClientProcess>> burst;
    for (int i = 0; i < kBurst; ++i) {
        const std::string code = "burst" + std::string(25, 'a') + std::to_string(10 + i);
        burst.push_back(std::make_unique<ClientProcess>(ORVANE_E2E_CLIENT,
                                                        std::vector<std::string>{"orvane://auth?code=" + code},
                                                        home.env(), kOutput / ("burst-" + std::to_string(i) + ".stderr")));
        ASSERT_TRUE(burst.back()->started());
    }
    for (int i = 0; i < kBurst; ++i) {
        EXPECT_EQ(burst[i]->wait_exit(60s), 0)
            << i << ": " << testing::slurp(kOutput / ("burst-" + std::to_string(i) + ".stderr"));
    }
    EXPECT_TRUE(first->running()) << testing::slurp(kOutput / "burst-first.stderr");
    ASSERT_TRUE(wait_for_main_window(60s)) << "no main window";
    const std::string ids = output_of("timeout 10 xdotool search --onlyvisible --name '^Orvane$' 2>/dev/null");
    EXPECT_EQ(std::count(ids.begin(), ids.end(), '\n'), 0) << "more than one main window: " << ids;
}

// The real client starts whatever state its own files were left in, and
// never in a folder another user made: our folder open to others and a
// folder where its socket goes (repaired, set aside), folders named by a pid
// that now belongs to another process (swept), and a runtime folder shared
// like /tmp in which another user made ours first (the cache folder is used).
TEST_F(LifeE2e, StartsWhateverStateItsOwnFilesAreInAndNeverInAnotherUsersFolder) {
    const std::string id = "com.brisko.orvane";
    const fs::path ours = runtime() / id;
    // A live pid (this test's) with a start time that is not its own.
    const std::string reused = std::to_string(::getpid()) + "-0-";
    auto folder = [](const fs::path& path) {
        fs::create_directories(path);
        std::ofstream(path / "kept") << "x";
        return path;
    };
    ASSERT_EQ(::mkdir(ours.c_str(), 0755), 0);
    folder(ours / "instance.sock");
    const fs::path reused_nav = folder(ours / ("orvane-nav-" + reused + "aaaaaa"));
    const fs::path reused_update = folder(ours / ("orvane-update-" + reused + "bbbbbb"));
    // An older version's, named by a live pid alone: its run cannot be told, so it stays.
    const fs::path older_live = folder(ours / ("orvane-nav-" + std::to_string(::getpid()) + "-cccccc"));

    auto client = launch("own-files");
    ASSERT_TRUE(wait_for_main_window()) << "no main window";
    EXPECT_TRUE(client->running());
    EXPECT_EQ(fs::status(ours).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(ours / "instance.sock").type(), fs::file_type::socket);
    EXPECT_TRUE(fs::exists(ours / "instance.sock.stale/kept")) << "set aside with what it held";
    EXPECT_FALSE(fs::exists(reused_nav));
    EXPECT_FALSE(fs::exists(reused_update));
    EXPECT_TRUE(fs::exists(older_live / "kept"));
    EXPECT_EQ(run_folders(runtime(), "orvane-nav-").size(), 2u) << "its own and the older one";
    ASSERT_EQ(::kill(client->pid(), SIGTERM), 0);
    EXPECT_TRUE(client->wait_exit(20s)) << "SIGTERM did not end it";

    if (::geteuid() != 0) GTEST_SKIP() << "the shared runtime folder needs another user";
    fs::remove_all(ours);
    ASSERT_EQ(::chmod(runtime().c_str(), 01777), 0);
    ASSERT_EQ(::mkdir(ours.c_str(), 0700), 0);
    ASSERT_EQ(::chown(ours.c_str(), 65534, 65534), 0);
    auto shared = launch("shared-runtime");
    ASSERT_TRUE(wait_for_main_window()) << "no main window";
    EXPECT_TRUE(shared->running());
    EXPECT_TRUE(fs::is_empty(ours)) << "nothing of ours in their folder";
    const fs::path cache_run = home.root / "cache" / id / "run";
    EXPECT_EQ(fs::status(cache_run / "instance.sock").type(), fs::file_type::socket);
    ASSERT_EQ(::kill(shared->pid(), SIGTERM), 0);
    EXPECT_TRUE(shared->wait_exit(20s)) << "SIGTERM did not end it";
}

}  // namespace
}  // namespace orvane::e2e
