#pragma once

// Restarting the program into the file that is installed now. A package
// upgrade replaces the program's file while it runs; /proc/self/exe then still
// names the old, deleted program, while the path that the program was started
// from names the new one.

#include <string>
#include <vector>

namespace orvane {

// The running program's path, resolved now: call it at start, before an
// upgrade can replace the file. Empty when it cannot be read.
std::string current_executable_path();

// Replaces the process with `executable` run with `args` (the program name
// first). When that cannot run, with the running program's own image; when
// that fails too, the process ends with status 1.
[[noreturn]] void restart_process(const std::string& executable, const std::vector<std::string>& args);

}  // namespace orvane
