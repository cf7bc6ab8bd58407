#pragma once

// A pid that names no process any more: a child that has ended and been
// reaped. For tests of what is left behind by a run that is gone.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::testing {

inline pid_t ended_pid() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

}  // namespace orvane::testing
