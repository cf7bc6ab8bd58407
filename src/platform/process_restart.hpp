#pragma once

// Restarting the program into the file that is installed now. A package
// upgrade replaces the program's file while it runs; /proc/self/exe then still
// names the old, deleted program, while the path that the program was started
// from names the new one. The old image is never started again: it would offer
// the same update once more.

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace orvane {

// The running program's path, resolved now: call it at start, before an
// upgrade can replace the file. Empty when it cannot be read.
std::string current_executable_path();

// Whether `executable` can be started now: a regular file that we may
// execute and that holds a program (ELF) or a script. The error says why not.
Status check_restart_target(const std::string& executable);

// Runs `executable` with `args` (for the client: the checks of a real start,
// which touch nothing) and waits at most `bound` for it, or until `stop` is
// requested. The child leads a process group of its own, which is killed once
// the child has ended or past the bound: nothing it started outlives the
// answer. OK only when it ended with status 0: a file that holds a program may
// still not run (its interpreter, libraries or modules missing). Blocks: call
// it off the loop. The child starts with every signal at its default action
// and none blocked.
Status probe_restart_target(const std::string& executable, const std::vector<std::string>& args,
                            std::chrono::milliseconds bound, std::stop_token stop = {});

// Replaces the process with `executable` run with `args` (the program name
// first). Checks the file first and returns that error without running
// `before_exec`; then runs `before_exec` and execs. Returns only when the exec
// failed, with its error.
Status restart_process(const std::string& executable, const std::vector<std::string>& args,
                       const std::function<void()>& before_exec = {});

// The processes whose parent is this process now. At start, before the
// program starts any of its own, they are the children that an earlier image
// of this process (before a restart) left behind.
std::vector<int> current_child_processes();

// Kills the children of this process whose command name is `name` (as the
// system keeps it, at most 15 bytes) and waits at most `bound` for them to
// end: they do not outlive this process by however long a busy machine takes
// them to notice its end. Ended means a zombie too: the parent's end or its
// child watch reaps them.
void end_child_processes_named(std::string_view name, std::chrono::milliseconds bound);

}  // namespace orvane
