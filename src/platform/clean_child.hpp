#pragma once

// Starting a program of another package (an installer, the installed client
// answering --version) as a child that inherits none of our process state:
// GLib ignores SIGPIPE and a restart blocks the quit signals, and an ignored
// or blocked signal would stay so across exec.

#include <expected>
#include <string>
#include <vector>

#include <sys/types.h>

namespace orvane {

// Runs `argv` (the program first; looked up in PATH when it holds no slash)
// with its standard input from /dev/null, no descriptor but the standard
// ones, every signal at its default action and none blocked; its standard
// output goes to /dev/null when `quiet` is set. With `own_group` it leads a
// process group of its own, whose id is its pid: what it starts can be ended
// with it. The child's pid, or the error number when it could not be started.
std::expected<pid_t, int> spawn_clean_child(const std::vector<std::string>& argv, bool quiet = false,
                                            bool own_group = false);

}  // namespace orvane
