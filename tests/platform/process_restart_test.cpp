// A restart runs the program file that is installed at the program's path
// now, with the same arguments, not the image that was started; when that
// file cannot run, the program says so and goes on, and never runs its own
// replaced image again.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "file_contents.hpp"
#include "platform/process_restart.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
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
