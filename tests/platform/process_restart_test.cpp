// A restart runs the program file that is installed at the program's path
// now, with the same arguments, not the image that was started.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "file_contents.hpp"
#include "platform/process_restart.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::slurp;

TEST(ProcessRestart, RunsTheReplacedProgramFileWithTheSameArguments) {
    char pattern[] = "/tmp/orvane-restart-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    const fs::path program = dir / "installed program";
    fs::copy_file(ORVANE_RESTART_PROBE, program);
    const fs::path replacement = dir / "new-version.sh";
    {
        std::ofstream script(replacement);
        script << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$1/after\"\n";
    }

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl(program.c_str(), "orvane-desktop", dir.c_str(), replacement.c_str(), "--arg with blank", nullptr);
        std::_Exit(127);
    }
    int status = 0;
    // Bounded: the script ends at once.
    for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(slurp(dir / "resolved"), program.string() + "\n");
    // The new file ran, under the program's path, with argv[1..] unchanged.
    EXPECT_EQ(slurp(dir / "after"), program.string() + "\n" + dir.string() + "\n" + replacement.string() +
                                        "\n--arg with blank\n");
    fs::remove_all(dir);
}

TEST(ProcessRestart, ThePathOfThisProgramIsResolved) {
    EXPECT_EQ(fs::path(current_executable_path()).filename(), "platform_test");
}

}  // namespace
}  // namespace orvane
