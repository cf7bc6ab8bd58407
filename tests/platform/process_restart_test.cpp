// A restart runs the program file that is installed at the program's path
// now, with the same arguments, not the image that was started; when that
// file cannot run, the program says so and goes on, and never runs its own
// replaced image again.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "file_contents.hpp"
#include "platform/process_restart.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::slurp;

// A folder holding a copy of the probe as the installed program.
struct Installed {
    fs::path dir;
    fs::path program;
    fs::path replacement;
    Installed() {
        char pattern[] = "/tmp/orvane-restart-XXXXXX";
        dir = ::mkdtemp(pattern);
        program = dir / "installed program";
        fs::copy_file(ORVANE_RESTART_PROBE, program);
        replacement = dir / "new-version.sh";
        std::ofstream(replacement) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$1/after\"\n";
    }
    ~Installed() { fs::remove_all(dir); }

    // Runs the probe; its exit status, once it has ended (bounded).
    std::optional<int> run(const std::string& how) {
        pid_t pid = ::fork();
        if (pid < 0) return std::nullopt;
        if (pid == 0) {
            ::execl(program.c_str(), "orvane-desktop", dir.c_str(), how.c_str(), replacement.c_str(), "--arg with blank",
                    nullptr);
            std::_Exit(127);
        }
        int status = 0;
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return std::nullopt;
    }
};

TEST(ProcessRestart, RunsTheReplacedProgramFileWithTheSameArguments) {
    Installed installed;
    EXPECT_EQ(installed.run("replace"), 0);
    EXPECT_EQ(slurp(installed.dir / "resolved"), installed.program.string() + "\n");
    EXPECT_EQ(slurp(installed.dir / "cleaned-up"), "yes\n") << "the clean-up runs before the exec";
    // The new file ran, under the program's path, with argv[1..] unchanged.
    EXPECT_EQ(slurp(installed.dir / "after"), installed.program.string() + "\n" + installed.dir.string() +
                                                  "\nreplace\n" + installed.replacement.string() +
                                                  "\n--arg with blank\n");
}

TEST(ProcessRestart, AProgramThatCannotRunIsReportedAndTheRunningOneGoesOn) {
    struct Case {
        const char* how;
        const char* why;
    } cases[] = {
        {"remove", "No such file or directory"},
        {"no-exec", "Permission denied"},
        {"not-a-program", "not a program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        Installed installed;
        EXPECT_EQ(installed.run(c.how), 3) << "the probe went on after the failed restart";
        const std::string stayed = slurp(installed.dir / "stayed");
        EXPECT_NE(stayed.find(installed.program.string()), std::string::npos) << stayed;
        EXPECT_NE(stayed.find(c.why), std::string::npos) << stayed;
        // Refused before the clean-up, and the replaced image never ran again.
        EXPECT_FALSE(fs::exists(installed.dir / "cleaned-up"));
        EXPECT_EQ(slurp(installed.dir / "runs"), "run\n");
        EXPECT_FALSE(fs::exists(installed.dir / "after"));
    }
}

// A file that starts like a program may still not run; the installed
// program is asked to answer first, within a bound, and only its status 0
// counts.
TEST(ProcessRestart, TheInstalledProgramMustAnswerWithStatusZeroWithinTheBound) {
    struct Case {
        const char* name;
        std::string contents;
        const char* why;  // empty: it answers
    } cases[] = {
        {"a script that answers", "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\nexit 3\n", ""},
        {"its interpreter is missing", "#!/nonexistent/interpreter\n", "No such file or directory"},
        {"a broken program", std::string("\x7f" "ELF") + std::string(200, '\x13'), "Exec format error"},
        {"it ends with status 1", "#!/bin/sh\nexit 1\n", "it ended with status 1"},
        {"it is killed", "#!/bin/sh\nkill -9 $$\n", "it was ended by signal 9"},
        {"it does not answer", "#!/bin/sh\nexec sleep 30\n", "it did not answer within 1 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installed installed;
        const fs::path file = installed.dir / "orvane-desktop";
        std::ofstream(file, std::ios::binary) << c.contents;
        fs::permissions(file, fs::perms::owner_all);
        // Short only for the one that never answers: on a busy machine a
        // shell may take longer than that to start and end by itself.
        const bool hangs = std::string_view(c.why).starts_with("it did not answer");
        const auto bound = hangs ? std::chrono::milliseconds(400) : std::chrono::milliseconds(30'000);
        const auto start = std::chrono::steady_clock::now();
        auto st = probe_restart_target(file.string(), {"--version"}, bound);
        EXPECT_LT(std::chrono::steady_clock::now() - start, bound + std::chrono::seconds(10)) << "the bound did not hold";
        if (*c.why == '\0') {
            EXPECT_TRUE(st) << st.error().message;
            continue;
        }
        ASSERT_FALSE(st);
        EXPECT_NE(st.error().message.find(file.string()), std::string::npos) << st.error().message;
        EXPECT_NE(st.error().message.find(c.why), std::string::npos) << st.error().message;
    }
}

// A quit does not wait for the answer: the child is killed and the probe
// returns at once.
TEST(ProcessRestart, AStopEndsTheWaitForTheAnswerAtOnce) {
    Installed installed;
    const fs::path file = installed.dir / "orvane-desktop";
    std::ofstream(file) << "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 30\n";
    fs::permissions(file, fs::perms::owner_all);
    std::stop_source stop;
    std::thread quit([&] {
        for (int i = 0; i < 500 && !fs::exists(installed.dir / "pid"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    auto st = probe_restart_target(file.string(), {}, std::chrono::seconds(30), stop.get_token());
    quit.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "the program is ending");
    const std::string pid = slurp(installed.dir / "pid");
    ASSERT_FALSE(pid.empty());
    EXPECT_NE(::kill(std::stoi(pid), 0), 0) << "the asked program still runs";
}

// Whatever the asked program starts is ended with it, whether it answered,
// ran past the bound or was stopped by a quit: a script's `sleep` is not left
// running.
TEST(ProcessRestart, WhatTheAskedProgramStartedDoesNotOutliveTheAnswer) {
    struct Case {
        const char* name;
        const char* after_start;  // what the script does once its `sleep 60` runs
        bool stop;
        const char* why;  // empty: it answers
    } cases[] = {
        {"it answers", "exit 0", false, ""},
        {"it does not answer", "wait", false, "it did not answer within 3 s"},
        {"a quit comes", "wait", true, "the program is ending"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installed installed;
        const fs::path file = installed.dir / "orvane-desktop";
        const fs::path pid_file = installed.dir / "sleep.pid";
        std::ofstream(file) << "#!/bin/sh\nsleep 60 &\necho $! > '" << pid_file.string() << ".part'\nmv '"
                            << pid_file.string() << ".part' '" << pid_file.string() << "'\n" << c.after_start << "\n";
        fs::permissions(file, fs::perms::owner_all);
        std::stop_source stop;
        std::thread quit([&] {
            if (!c.stop) return;
            for (int i = 0; i < 1000 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(10ms);
            stop.request_stop();
        });
        // Long enough for the script to start its `sleep` even on a busy machine.
        const auto bound = *c.why == '\0' || c.stop ? std::chrono::milliseconds(30'000) : std::chrono::milliseconds(3'000);
        auto st = probe_restart_target(file.string(), {}, bound, stop.get_token());
        quit.join();
        if (*c.why == '\0') {
            EXPECT_TRUE(st) << st.error().message;
        } else {
            ASSERT_FALSE(st);
            EXPECT_NE(st.error().message.find(c.why), std::string::npos) << st.error().message;
        }
        const std::string pid = slurp(pid_file);
        ASSERT_FALSE(pid.empty()) << "the script did not start its sleep";
        const pid_t sleeper = std::stoi(pid);
        // Killed, then reaped by whoever adopted it: gone, or a zombie meanwhile.
        auto gone = [&] {
            const std::string stat = slurp("/proc/" + std::to_string(sleeper) + "/stat");
            const auto close = stat.rfind(") ");
            return close == std::string::npos || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
        };
        for (int i = 0; i < 3000 && !gone(); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(gone()) << "the asked program's sleep still runs";
    }
}

// The asked program is a child like any other: what this process ignores or
// blocks (the quit signals during a restart) does not reach it.
TEST(ProcessRestart, TheAskedProgramStartsWithDefaultSignalsAndNoneBlocked) {
    Installed installed;
    struct sigaction ignore {}, old_hup {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &old_hup), 0);
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGINT);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);
    const fs::path report = installed.dir / "signals";
    auto st = probe_restart_target(ORVANE_SIGNAL_STATE_PROBE, {report.string()}, std::chrono::seconds(10));
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGHUP, &old_hup, nullptr);
    ASSERT_TRUE(st) << st.error().message;
    std::istringstream lines(slurp(report));
    std::string line;
    int seen = 0;
    while (std::getline(lines, line)) {
        ++seen;
        const auto value = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
        // Signals 1 to 31; the C library keeps its own two above them to itself.
        EXPECT_EQ(value & 0x7fffffffull, 0u) << line;
    }
    EXPECT_EQ(seen, 2);
}

// At the end the engine's web processes are ended by their name, and only
// they: another child (an installer that goes on on its own) is left alone.
TEST(ProcessRestart, TheChildrenOfAGivenNameAreEndedAndNoOther) {
    auto start_named = [](const char* name) {
        char own[17] = {};
        ::prctl(PR_GET_NAME, own);
        ::prctl(PR_SET_NAME, name);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::pause();
            std::_Exit(0);
        }
        ::prctl(PR_SET_NAME, own);
        return pid;
    };
    const pid_t web = start_named("web-child");
    const pid_t web_too = start_named("web-child");
    const pid_t other = start_named("web-childish");
    ASSERT_GT(web, 0);
    ASSERT_GT(web_too, 0);
    ASSERT_GT(other, 0);
    end_child_processes_named("web-child", std::chrono::seconds(30));
    auto state = [](pid_t pid) {
        const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
        const auto close = stat.rfind(") ");
        return close == std::string::npos ? '?' : stat[close + 2];
    };
    // Ended by the time it returns, left for their parent to reap.
    EXPECT_EQ(state(web), 'Z');
    EXPECT_EQ(state(web_too), 'Z');
    EXPECT_NE(state(other), 'Z');
    EXPECT_NE(state(other), '?');
    for (pid_t pid : {web, web_too, other}) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

TEST(ProcessRestart, ThePathOfThisProgramIsResolved) {
    EXPECT_EQ(fs::path(current_executable_path()).filename(), "platform_test");
}

TEST(ProcessRestart, TheChildrenOfThisProcessAreFound) {
    pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        std::_Exit(0);
    }
    auto children = current_child_processes();
    EXPECT_NE(std::find(children.begin(), children.end(), child), children.end());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    children = current_child_processes();
    EXPECT_EQ(std::find(children.begin(), children.end(), child), children.end());
}

}  // namespace
}  // namespace orvane
