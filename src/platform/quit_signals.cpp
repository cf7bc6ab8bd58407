#include "platform/quit_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace orvane {
namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<bool> g_caught{false};
// Written by the handler; never closed, the handler may run at any time.
int g_pipe[2] = {-1, -1};
// The thread that takes them (the loop's): the others hand them over.
std::atomic<pid_t> g_taker{0};
// Once the loop is over a further one ends the process at once.
std::atomic<bool> g_loop_over{false};
// One seen pending (and so already taken as a quit) whose handler has not run
// yet: another thread may hold it until after the loop, and it must not end
// the process then, before the clean-up that follows the loop.
std::atomic<bool> g_pending_noted{false};

sigset_t quit_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kQuitSignals) sigaddset(&set, s);
    return set;
}

void on_signal(int signal, siginfo_t* info, void*) {
    const int saved = errno;
    const bool handed_over = info->si_code == SI_TKILL && info->si_pid == ::getpid();
    if (!handed_over && g_loop_over.load() && !g_pending_noted.exchange(false)) {
        // Blocked while this handler runs: taken at its default action on return.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        ::sigaction(signal, &fallback, nullptr);
        ::raise(signal);
        errno = saved;
        return;
    }
    if (!handed_over) g_pending_noted.store(false);
    const pid_t taker = g_taker.load();
    if (taker > 0 && static_cast<pid_t>(::syscall(SYS_gettid)) != taker) {
        // The kernel gives a signal to any thread that does not block it.
        // Handed to the taker, it waits there while the taker blocks them
        // (start-up, a restart's exec, which keeps it pending) and is noted
        // when the taker takes it.
        ::syscall(SYS_tgkill, ::getpid(), taker, signal);
    } else {
        g_caught.store(true);
        const char byte = 0;
        // Non-blocking: a full pipe already says it.
        [[maybe_unused]] auto n = ::write(g_pipe[1], &byte, 1);
    }
    errno = saved;
}

}  // namespace

void block_quit_signals() {
    const sigset_t set = quit_set();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblock_quit_signals() {
    const sigset_t set = quit_set();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int catch_quit_signals() {
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    g_taker.store(static_cast<pid_t>(::syscall(SYS_gettid)));
    g_loop_over.store(false);
    struct sigaction action {};
    action.sa_sigaction = &on_signal;
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    sigfillset(&action.sa_mask);
    for (int s : kQuitSignals) ::sigaction(s, &action, nullptr);
    return g_pipe[0];
}

void drain_quit_signals() {
    char buffer[64];
    while (g_pipe[0] >= 0 && ::read(g_pipe[0], buffer, sizeof buffer) > 0) {
    }
}

bool quit_signal_caught() { return g_caught.load(); }

bool quit_signal_noted() {
    if (g_caught.load()) return true;
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) != 0) return false;
    for (int s : kQuitSignals) {
        if (sigismember(&pending, s) == 1) {
            g_pending_noted.store(true);
            return true;
        }
    }
    return false;
}

void default_child_signal() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCHLD, &action, nullptr);
}

void default_quit_signals() {
    // One still waiting (the program ended before it took them) is taken
    // first, as the quit it is. The handler stays: one seen pending before the
    // loop ended may still be on its way through another thread.
    unblock_quit_signals();
    g_loop_over.store(true);
}

}  // namespace orvane
