// What /proc/<pid>/stat tells of a process, read while processes come and
// go: a process that ends at any moment reads as gone, never as an error
// that escapes.

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/process_restart.hpp"
#include "platform/process_stat.hpp"

namespace orvane {
namespace {

// A child that waits until it is killed, under the name given.
struct Waiting {
    pid_t pid = -1;
    explicit Waiting(const char* name = nullptr) {
        // Named before the fork, so that the child has its name from its first moment.
        char own[17] = {};
        ::prctl(PR_GET_NAME, own);
        if (name) ::prctl(PR_SET_NAME, name);
        pid = ::fork();
        if (pid == 0) {
            ::pause();
            std::_Exit(0);
        }
        ::prctl(PR_SET_NAME, own);
    }
    void end() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~Waiting() { end(); }
};

std::string read_name(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

TEST(ProcessStat, GivesTheParentAndTheStartTimeOfALiveProcessAndNothingOfAGoneOne) {
    auto self = read_process_stat(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->ppid, ::getppid());
    EXPECT_GT(self->start_time, 0u);
    EXPECT_EQ(read_process_stat(::getpid())->start_time, self->start_time) << "the same process, the same time";

    // The name is free text: blanks and parentheses must not shift the fields.
    for (const char* name : {"plain", "a) R 1 (b", ") 9 9 9 ("}) {
        Waiting child(name);
        ASSERT_GT(child.pid, 0);
        auto stat = read_process_stat(child.pid);
        ASSERT_TRUE(stat) << name;
        EXPECT_EQ(read_name(child.pid), name);
        EXPECT_EQ(stat->name, name);
        EXPECT_NE(stat->state, 'Z') << name;
        EXPECT_EQ(stat->ppid, ::getpid()) << name;
        EXPECT_GE(stat->start_time, self->start_time) << name;
        child.end();
    }
    Waiting gone;
    const pid_t pid = gone.pid;
    gone.end();
    EXPECT_FALSE(read_process_stat(pid));
    EXPECT_FALSE(read_process_stat(0));
    EXPECT_FALSE(read_process_stat(-1));
}

// The window the old reader fell into: the file was opened, then the process
// ended and was reaped before the read, which then fails (ESRCH).
TEST(ProcessStat, AProcessThatEndsBetweenTheOpenAndTheReadIsGone) {
    Waiting child;
    ASSERT_GT(child.pid, 0);
    const std::string path = "/proc/" + std::to_string(child.pid) + "/stat";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    child.end();
    EXPECT_FALSE(read_process_stat_from(fd));
    ::close(fd);
}

// Children of this process start and end all the time while the scan runs:
// it never fails, and the one child that stays is always found. The scans
// go on until a few hundred children have come and gone during them (a fork
// is slow under a sanitizer, a scan under load: a count of scans alone either
// sees no churn or takes many minutes).
TEST(ProcessStat, TheChildrenAreFoundWhileOthersComeAndGo) {
    Waiting stays;
    ASSERT_GT(stays.pid, 0);
    std::atomic<int> ended{0};
    // Joined on every way out of the test, a failed assertion's included.
    std::vector<std::jthread> churn;
    for (int t = 0; t < 2; ++t) {
        churn.emplace_back([&ended](std::stop_token stop) {
            while (!stop.stop_requested()) {
                pid_t pid = ::fork();
                if (pid == 0) std::_Exit(0);
                if (pid > 0 && ::waitpid(pid, nullptr, 0) == pid) ++ended;
            }
        });
    }
    constexpr int kChurn = 300;
    constexpr int kMinScans = 20;
    // A bound on the wait only: a few hundred forks take seconds at worst.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int scans = 0;
    int missed = 0;
    const int ended_before = ended.load();
    while ((scans < kMinScans || ended.load() - ended_before < kChurn) && std::chrono::steady_clock::now() < deadline) {
        std::vector<int> children;
        ASSERT_NO_THROW(children = current_child_processes());
        if (std::find(children.begin(), children.end(), stays.pid) == children.end()) ++missed;
        ++scans;
    }
    EXPECT_GE(ended.load() - ended_before, kChurn) << "the children hardly came and went during " << scans << " scans";
    EXPECT_EQ(missed, 0) << "of " << scans << " scans";
}

}  // namespace
}  // namespace orvane
