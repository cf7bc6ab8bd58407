// Installing an update through the real client: the loopback update server
// offers a package, the pill's install button hands it to a fake installer
// (fixtures/fake-installer.sh) that keeps every package it is given, and a
// successful installation restarts the client into the program file that the
// upgrade put in place, as the single instance.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <regex>

#include "e2e_support.hpp"
#include "e2e_update_pill.hpp"
#include "e2e_update_server.hpp"
#include "fake_status_notifier_watcher.hpp"
#include "file_contents.hpp"

namespace orvane::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kOutput = fs::path(ORVANE_TEST_OUTPUT_DIR) / "e2e";
constexpr const char* kVersion = "9.9.9";

std::optional<std::vector<std::uint8_t>> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct E2eInstall : ::testing::Test {
    TempHome home;
    Workspace ws{ORVANE_E2E_WORKSPACE_PORT};
    UpdateServer updates;
    std::optional<ClientProcess> client;
    fs::path installs;
    std::vector<std::uint8_t> package = random_package(300 * 1024);

    void SetUp() override {
        fs::create_directories(kOutput);
        installs = home.root / "installs";
        fs::create_directories(installs);
        serve_plain_workspace(ws);
        ASSERT_TRUE(ws.start());
        updates.offer(kVersion, package, "Corrections");
        ASSERT_TRUE(updates.start());
    }
    // The program as installed: a copy of the client of its own, inside the
    // build tree so that it finds its web extension there.
    fs::path program() const { return kOutput / ("installed-" + home.root.filename().string()) / "orvane-desktop"; }
    void TearDown() override {
        client.reset();
        std::error_code ec;
        fs::remove_all(program().parent_path(), ec);
    }
    // What a package upgrade does to the running program: a new file renamed
    // over the old one.
    void install_program_file() {
        fs::create_directories(program().parent_path());
        const fs::path part = program().string() + ".part";
        fs::copy_file(ORVANE_E2E_CLIENT, part, fs::copy_options::overwrite_existing);
        fs::rename(part, program());
    }
    std::vector<std::string> env() const {
        auto out = home.env();
        out.push_back("ORVANE_E2E_INSTALLER_DIR=" + installs.string());
        return out;
    }
    void launch(const std::string& name) {
        install_program_file();
        client.emplace(program().string(), std::vector<std::string>{}, env(), kOutput / (name + ".stderr"));
        ASSERT_TRUE(client->started());
    }
    // Whether the client's process runs the program file now installed.
    bool runs_installed_program() {
        struct stat running {}, installed {};
        const std::string exe = "/proc/" + std::to_string(client->pid()) + "/exe";
        return ::stat(exe.c_str(), &running) == 0 && ::stat(program().c_str(), &installed) == 0 &&
               running.st_dev == installed.st_dev && running.st_ino == installed.st_ino;
    }
    std::size_t visible_main_windows() {
        const std::string ids = output_of("timeout 10 xdotool search --onlyvisible --name '^Orvane$' 2>/dev/null");
        return ids.empty() ? 0 : static_cast<std::size_t>(std::count(ids.begin(), ids.end(), '\n')) + 1;
    }
    std::size_t probes() {
        std::size_t n = 0;
        for (const auto& s : ws.seen()) n += s.target == "/api/health";
        return n;
    }
    // The children of `pid` that have ended and that nobody reaped.
    static std::size_t zombie_children(pid_t pid) {
        std::size_t n = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            // Plain reads: a process that ends meanwhile is an error to skip, never a throw.
            int fd = ::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            char buf[1024];
            ssize_t got = ::read(fd, buf, sizeof buf - 1);
            ::close(fd);
            if (got <= 0) continue;
            const std::string stat(buf, static_cast<std::size_t>(got));
            auto close = stat.rfind(')');
            if (close == std::string::npos) continue;
            char state = 0;
            long ppid = 0;
            if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == pid && state == 'Z') ++n;
        }
        return n;
    }
    // The folders of runs in the program's runtime folder, by prefix.
    std::vector<fs::path> run_folders(const std::string& prefix) const {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& app : fs::directory_iterator(home.root / "run", ec)) {
            for (const auto& entry : fs::directory_iterator(app.path(), ec)) {
                if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
            }
        }
        return found;
    }
    std::optional<std::vector<std::uint8_t>> installed(int n, std::chrono::seconds limit = 30s) {
        const fs::path p = installs / ("package-" + std::to_string(n) + ".deb");
        if (!eventually([&] { return fs::exists(p); }, limit)) return std::nullopt;
        return read_bytes(p);
    }
    void installer_exits_with(int code) { std::ofstream(installs / "exit-code") << code << '\n'; }
};

TEST_F(E2eInstall, AFailedInstallationKeepsTheUpdateAndASuccessfulOneRestartsIntoANewInstance) {
    installer_exits_with(1);
    launch("install");
    ASSERT_TRUE(updates.wait_for(UpdateServer::package_path(kVersion), 40s)) << "the package was not downloaded";
    ASSERT_FALSE(pill_window().empty()) << "the pill was not offered";

    // The installer fails: the client stays, and the page shows the failure
    // (label in its error colour) with its button enabled again ("Réessayer").
    ASSERT_TRUE(press_install(kOutput / "pill-offered.png"));
    auto first = installed(1);
    ASSERT_TRUE(first) << "the installer was not run";
    EXPECT_EQ(*first, package);
    const std::string pill = pill_window();
    EXPECT_TRUE(eventually([&] { return look_at_pill(pill, kOutput / "pill-failed.png").error_pixels > 20; }, 20s))
        << "the pill does not show the failure";
    EXPECT_TRUE(client->running());

    // The same package again, without a new download.
    ASSERT_TRUE(press_install(kOutput / "pill-retry.png"));
    auto second = installed(2);
    ASSERT_TRUE(second) << "the second click did not install again";
    EXPECT_EQ(*second, package);
    EXPECT_EQ(updates.count(UpdateServer::package_path(kVersion)), 1u);
    EXPECT_TRUE(client->running());

    // The installer succeeds, having replaced the program's file: the client
    // restarts into that new file, as a new first instance.
    install_program_file();
    EXPECT_FALSE(runs_installed_program());
    const auto probes_before = probes();
    const auto manifests_before = updates.count(UpdateServer::kManifestPath);
    installer_exits_with(0);
    ASSERT_TRUE(press_install(kOutput / "pill-install.png"));
    auto third = installed(3);
    ASSERT_TRUE(third) << "the third click did not install";
    EXPECT_EQ(*third, package);
    // A folder is named by its run's pid and start time, which an exec keeps:
    // the new image's may take the old one's name, so tell them by their birth.
    auto folders_with_times = [&] {
        std::vector<std::pair<fs::path, std::int64_t>> out;
        for (const auto& folder : run_folders("orvane-nav-")) {
            struct stat st {};
            if (::stat(folder.c_str(), &st) == 0) {
                out.emplace_back(folder, std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec);
            }
        }
        return out;
    };
    const auto old_folders = folders_with_times();
    EXPECT_TRUE(eventually([&] { return runs_installed_program(); }, 30s)) << "the installed program does not run";
    EXPECT_TRUE(eventually([&] { return probes() > probes_before; }, 60s)) << "the new instance did not probe";
    // Its own periodic check, 6 s after its start.
    EXPECT_TRUE(updates.wait_for(UpdateServer::kManifestPath, 40s, manifests_before + 1))
        << "the new instance did not check for updates";
    EXPECT_TRUE(eventually([&] { return visible_main_windows() == 1; }, 20s))
        << visible_main_windows() << " main windows";
    // The replaced image's web processes ended with it; the new image reaps
    // them, and the replaced image's folders went with it.
    EXPECT_TRUE(eventually([&] { return zombie_children(client->pid()) == 0; }, 20s))
        << zombie_children(client->pid()) << " zombies";
    const auto new_folders = run_folders("orvane-nav-");
    EXPECT_EQ(new_folders.size(), 1u);
    const auto new_folders_with_times = folders_with_times();
    for (const auto& folder : old_folders) {
        EXPECT_EQ(std::find(new_folders_with_times.begin(), new_folders_with_times.end(), folder),
                  new_folders_with_times.end())
            << folder.first << " is the replaced image's";
    }
    EXPECT_TRUE(run_folders("orvane-update-").empty());
    // A further launch hands over to the new instance and ends with 0.
    ClientProcess again(program().string(), {}, env(), kOutput / "install-again.stderr");
    ASSERT_TRUE(again.started());
    EXPECT_EQ(again.wait_exit(30s), 0);
    EXPECT_TRUE(client->running());
    EXPECT_EQ(visible_main_windows(), 1u);
    EXPECT_EQ(run_folders("orvane-nav-"), new_folders) << "the launch that handed over left a folder";
}

// Started by a parent that ignores SIGCHLD (exec keeps that): the client still
// learns how its installer and the installed program ended, and restarts.
TEST_F(E2eInstall, StartedWithChildSignalIgnoredItStillRestartsAfterAnInstallation) {
    installer_exits_with(0);
    install_program_file();
    client.emplace(program().string(), std::vector<std::string>{}, env(), kOutput / "sigchld-ignored.stderr",
                   InheritedState{.pending = {}, .child_signal_ignored = true});
    ASSERT_TRUE(client->started());
    ASSERT_TRUE(updates.wait_for(UpdateServer::package_path(kVersion), 40s)) << "the package was not downloaded";
    ASSERT_FALSE(pill_window().empty()) << "the pill was not offered";
    install_program_file();
    ASSERT_TRUE(press_install(kOutput / "pill-sigchld-ignored.png"));
    ASSERT_TRUE(installed(1)) << "the installer was not run";
    EXPECT_TRUE(eventually([&] { return runs_installed_program(); }, 30s))
        << "no restart: " << testing::slurp(kOutput / "sigchld-ignored.stderr");
    EXPECT_TRUE(eventually([&] { return visible_main_windows() == 1; }, 30s)) << visible_main_windows() << " main windows";
}

// The sign-in links in a command line's carried launches, decoded.
std::vector<std::string> carried_links(pid_t pid) {
    const std::string option = "--carried-launch=";
    std::vector<std::string> links;
    const std::string cmdline = testing::slurp("/proc/" + std::to_string(pid) + "/cmdline");
    std::size_t at = 0;
    while (at < cmdline.size()) {
        std::size_t end = cmdline.find('\0', at);
        if (end == std::string::npos) end = cmdline.size();
        const std::string arg = cmdline.substr(at, end - at);
        at = end + 1;
        if (!arg.starts_with(option)) continue;
        std::string bytes;
        for (std::size_t i = option.size(); i + 1 < arg.size(); i += 2) {
            bytes.push_back(static_cast<char>(std::stoi(arg.substr(i, 2), nullptr, 16)));
        }
        const auto link = bytes.find("orvane://");
        if (link != std::string::npos) links.push_back(bytes.substr(link, std::string("orvane://auth?code=").size() + 32));
    }
    return links;
}

// Launches made while the restart asks the installed program whether it can
// start get their receipt at once and are not lost with the replaced image:
// the program that follows is executed with them. The installed program sits
// behind a wrapper whose answer waits for the test.
TEST_F(E2eInstall, LaunchesAcknowledgedWhileTheRestartAsksTheInstalledProgramReachTheProgramThatFollows) {
    installer_exits_with(0);
    launch("carried");
    ASSERT_TRUE(updates.wait_for(UpdateServer::package_path(kVersion), 40s)) << "the package was not downloaded";
    ASSERT_FALSE(pill_window().empty()) << "the pill was not offered";
    const fs::path dir = program().parent_path();
    const fs::path real = dir / "orvane-desktop-real";
    fs::copy_file(ORVANE_E2E_CLIENT, real, fs::copy_options::overwrite_existing);
    const fs::path part = program().string() + ".part";
    std::ofstream(part) << "#!/bin/sh\n"
                           "case \"$1\" in\n"
                           "  --carried-launch=*|'') ;;\n"
                           "  --*) : > '" << (dir / "asked").string() << "'\n"
                           "       while [ ! -e '" << (dir / "answer").string() << "' ]; do sleep 0.05; done ;;\n"
                           "esac\n"
                           "exec '" << real.string() << "' \"$@\"\n";
    fs::permissions(part, fs::perms::owner_all);
    fs::rename(part, program());

    ASSERT_TRUE(press_install(kOutput / "pill-carried.png"));
    ASSERT_TRUE(installed(1)) << "the installer was not run";
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "asked"); }, 30s)) << "the installed program was not asked";
    std::vector<std::string> sent;
    std::vector<std::unique_ptr<ClientProcess>> launches;
    for (int i = 0; i < 3; ++i) {
        sent.push_back("orvane://auth?code=Carried" + std::string(23, 'x') + std::to_string(10 + i));
        launches.push_back(std::make_unique<ClientProcess>(real.string(), std::vector<std::string>{sent.back()}, env(),
                                                           kOutput / ("carried-" + std::to_string(i) + ".stderr")));
    }
    for (auto& l : launches) EXPECT_EQ(l->wait_exit(20s), 0) << "a launch was not answered";
    std::ofstream(dir / "answer") << "go\n";

    std::vector<std::string> got;
    EXPECT_TRUE(eventually(
        [&] {
            got = carried_links(client->pid());
            return !got.empty();
        },
        30s))
        << "the program that follows carries nothing: " << testing::slurp(kOutput / "carried.stderr");
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, sent);
    EXPECT_TRUE(eventually([&] { return visible_main_windows() == 1; }, 30s)) << visible_main_windows() << " main windows";
}

// The installer succeeded but took the program's file away: the client says
// so, goes on as it was, and its pill shows the failure.
TEST_F(E2eInstall, ARestartThatCannotStartTheInstalledProgramLeavesTheClientRunningAndSaysSo) {
    installer_exits_with(0);
    launch("restart-fails");
    ASSERT_TRUE(updates.wait_for(UpdateServer::package_path(kVersion), 40s)) << "the package was not downloaded";
    ASSERT_FALSE(pill_window().empty()) << "the pill was not offered";
    fs::remove(program());

    ASSERT_TRUE(press_install(kOutput / "pill-restart-fails.png"));
    ASSERT_TRUE(installed(1)) << "the installer was not run";
    const std::string pill = pill_window();
    EXPECT_TRUE(eventually([&] { return look_at_pill(pill, kOutput / "pill-restart-failed.png").error_pixels > 20; }, 20s))
        << "the pill does not show the failure";
    EXPECT_TRUE(client->running());
    EXPECT_NE(testing::slurp(kOutput / "restart-fails.stderr").find("cannot restart"), std::string::npos);
    EXPECT_EQ(visible_main_windows(), 1u);
}

// The version, for people, and the checks a restart asks of the installed
// program: each answers with status 0 without a display, touching no instance
// or file of the user's.
TEST_F(E2eInstall, TheVersionAndTheStartCheckNeedNoDisplayAndTouchNothing) {
    struct Case {
        const char* option;
        const char* says;
    } cases[] = {
        {"--version", "orvane-desktop [0-9]+\\.[0-9]+\\.[0-9]+\n"},
        {"--check-start", ""},
    };
    std::string env = "env -i";
    for (const auto& v : home.env()) {
        if (v.starts_with("HOME=") || v.starts_with("XDG_")) env += " '" + v + "'";
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const std::string command = env + " timeout 60 " + std::string(ORVANE_E2E_CLIENT) + " " + c.option;
        const std::string said = output_of(command + " 2>&1; echo \"status $?\"");
        EXPECT_TRUE(std::regex_match(said, std::regex(std::string(c.says) + "status 0"))) << said;
        std::size_t entries = 0;
        for (auto it = fs::recursive_directory_iterator(home.root); it != fs::recursive_directory_iterator(); ++it) {
            if (!it->is_directory()) ++entries;
        }
        EXPECT_EQ(entries, 0u) << "the answer left files";
        EXPECT_TRUE(fs::is_empty(home.root / "run"));
    }
}

// The installer succeeded and put a file at the program's path that starts
// like a program but cannot run (the real case: a new version whose libraries
// are missing). The installed program is asked to answer before anything is
// cleaned up: the client stays as it was, with its window, its tray and the
// pill's failure, and the update stays pending for another try.
struct CannotRun {
    const char* name;
    std::string contents;  // empty: the client, without its web extension
    const char* why;
};

void PrintTo(const CannotRun& c, std::ostream* os) { *os << c.name; }

struct E2eInstallCannotRun : E2eInstall, ::testing::WithParamInterface<CannotRun> {};

TEST_P(E2eInstallCannotRun, TheClientStaysWithItsWindowTrayAndThePillsFailureAndTheUpdateStaysPending) {
    const CannotRun& c = GetParam();
    tray_test::TrayHost tray;
    ASSERT_EQ(tray.not_ready(), "");
    installer_exits_with(0);
    launch(std::string("cannot-run-") + c.name);
    ASSERT_TRUE(tray.wait_for_item(60s)) << "the tray icon did not register";
    ASSERT_TRUE(updates.wait_for(UpdateServer::package_path(kVersion), 40s)) << "the package was not downloaded";
    ASSERT_FALSE(pill_window().empty()) << "the pill was not offered";
    // What the upgrade put in place.
    const fs::path part = program().string() + ".part";
    if (c.contents.empty()) {
        // The client itself, but outside the build tree: it looks for its web
        // extension where the package puts it, and finds none there.
        const fs::path elsewhere = home.root / "bin" / "orvane-desktop";
        fs::create_directories(elsewhere.parent_path());
        fs::copy_file(ORVANE_E2E_CLIENT, elsewhere);
        fs::create_symlink(elsewhere, part);
    } else {
        std::ofstream(part, std::ios::binary) << c.contents;
        fs::permissions(part, fs::perms::owner_all);
    }
    fs::rename(part, program());

    ASSERT_TRUE(press_install(kOutput / (std::string("pill-cannot-run-") + c.name + ".png")));
    ASSERT_TRUE(installed(1)) << "the installer was not run";
    const std::string pill = pill_window();
    EXPECT_TRUE(eventually([&] { return look_at_pill(pill, kOutput / "pill-cannot-run-failed.png").error_pixels > 20; }, 20s))
        << "the pill does not show the failure";
    EXPECT_TRUE(client->running());
    const std::string said = testing::slurp(kOutput / (std::string("cannot-run-") + c.name + ".stderr"));
    EXPECT_NE(said.find("cannot restart"), std::string::npos) << said;
    EXPECT_NE(said.find(c.why), std::string::npos) << said;
    EXPECT_EQ(visible_main_windows(), 1u);
    EXPECT_TRUE(tray.entry_id("Quitter Orvane")) << "the tray's menu does not answer";
    // The same package again, without a new download.
    ASSERT_TRUE(press_install(kOutput / "pill-cannot-run-retry.png"));
    EXPECT_TRUE(installed(2)) << "the update did not stay pending";
    EXPECT_EQ(updates.count(UpdateServer::package_path(kVersion)), 1u);
    EXPECT_TRUE(client->running());
}

INSTANTIATE_TEST_SUITE_P(
    InstalledFiles, E2eInstallCannotRun,
    ::testing::Values(CannotRun{"missing_interpreter", "#!/nonexistent/interpreter\n", "No such file or directory"},
                      CannotRun{"broken_program", std::string("\x7f" "ELF") + std::string(4096, '\x13'),
                                "Exec format error"},
                      CannotRun{"exits_1", "#!/bin/sh\nexit 1\n", "it ended with status 1"},
                      // Answers --version, but a real start would end at once.
                      CannotRun{"without_its_extension", "", "liborvane-navigation.so"}),
    [](const ::testing::TestParamInfo<CannotRun>& info) { return std::string(info.param.name); });

// A SIGTERM at any moment of the restart after an installation: while the
// installed program answers, during the clean-up and the exec, early in the
// new image's start-up, and once it runs. Whichever image takes it, the
// process ends with status 0 within 5 s, and no program is left running.
struct E2eInstallSigterm : E2eInstall, ::testing::WithParamInterface<std::chrono::milliseconds> {
    // The processes running the installed program's file.
    std::vector<pid_t> running_installed() const {
        std::vector<pid_t> found;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            struct stat running {}, installed {};
            if (::stat((entry.path() / "exe").c_str(), &running) == 0 && ::stat(program().c_str(), &installed) == 0 &&
                running.st_dev == installed.st_dev && running.st_ino == installed.st_ino) {
                found.push_back(std::stoi(name));
            }
        }
        return found;
    }
};

TEST_P(E2eInstallSigterm, EndsWithStatusZeroAndNoProgramRunning) {
    const auto delay = GetParam();
    installer_exits_with(0);
    launch("sigterm-restart-" + std::to_string(delay.count()));
    ASSERT_TRUE(updates.wait_for(UpdateServer::package_path(kVersion), 40s)) << "the package was not downloaded";
    ASSERT_FALSE(pill_window().empty()) << "the pill was not offered";
    install_program_file();
    ASSERT_TRUE(press_install(kOutput / "pill-sigterm-restart.png"));
    // The installer's last step is keeping the package; it ends right after.
    ASSERT_TRUE(installed(1, 30s)) << "the installer was not run";
    std::this_thread::sleep_for(delay);
    ASSERT_EQ(::kill(client->pid(), SIGTERM), 0);
    EXPECT_EQ(client->wait_exit(5s), 0);
    EXPECT_TRUE(eventually([&] { return running_installed().empty(); }, 5s)) << "a program still runs";
    EXPECT_TRUE(run_folders("orvane-nav-").empty()) << "a run left its folder";
}

INSTANTIATE_TEST_SUITE_P(Delays, E2eInstallSigterm,
                         ::testing::Values(0ms, 50ms, 100ms, 200ms, 350ms, 600ms, 1000ms, 2000ms),
                         [](const ::testing::TestParamInfo<std::chrono::milliseconds>& info) {
                             return std::to_string(info.param.count()) + "ms";
                         });

}  // namespace
}  // namespace orvane::e2e
