// The quit signal that the program already took as its quit never ends it
// at the signal's default action once the loop is over, however late it is
// delivered; a further one does, at once. Each case runs in a process of its
// own: a fault shows as the process killed by the signal.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

#include "platform/quit_signals.hpp"

namespace orvane {
namespace {

pid_t this_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// As the program starts: blocked and caught before the signal comes.
void start_up_with_a_quit_signal() {
    block_quit_signals();
    catch_quit_signals();
    ::kill(::getpid(), SIGTERM);
}

struct EndOfLoop {
    const char* name;
    // Runs in the process of its own; ends the loop with default_quit_signals.
    std::function<void()> run;
};
void PrintTo(const EndOfLoop& end, std::ostream* os) { *os << end.name; }

class QuitSignalsDeathTest : public ::testing::TestWithParam<EndOfLoop> {};

TEST_P(QuitSignalsDeathTest, TheQuitAlreadyTakenEndsNothingAfterTheLoop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            GetParam().run();
            std::_Exit(quit_signal_caught() ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, QuitSignalsDeathTest,
    ::testing::Values(
        // Pending and never seen: taken by the handler as the loop ends.
        EndOfLoop{"PendingAtTheEnd", [] {
                      start_up_with_a_quit_signal();
                      default_quit_signals();
                  }},
        // Seen pending (start-up stops there), then taken from the kernel by a
        // thread that does not block it and handed over only after the loop,
        // as a thread the loop does not run may be scheduled late on a busy
        // machine.
        EndOfLoop{"NotedThenHandedOverLate",
                  [] {
                      start_up_with_a_quit_signal();
                      if (!quit_signal_noted()) std::_Exit(4);
                      // What the other thread takes: gone from what waits here.
                      sigset_t set;
                      sigemptyset(&set);
                      sigaddset(&set, SIGTERM);
                      const timespec now{};
                      if (::sigtimedwait(&set, nullptr, &now) != SIGTERM) std::_Exit(5);
                      default_quit_signals();
                      // Its handler hands it over to the loop's thread.
                      ::syscall(SYS_tgkill, ::getpid(), this_thread_id(), SIGTERM);
                  }}),
    [](const ::testing::TestParamInfo<EndOfLoop>& info) { return std::string(info.param.name); });

// Once the loop is over a further one, from outside, ends the process at once.
TEST(QuitSignalsAfterTheLoopDeathTest, AFurtherOneEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            start_up_with_a_quit_signal();
            if (!quit_signal_noted()) std::_Exit(4);
            default_quit_signals();
            ::kill(::getpid(), SIGTERM);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace orvane
