#pragma once

// What /proc/<pid>/stat tells of a process: its name, state, parent and start
// time.
// A process may end at any moment, between listing /proc and opening its
// file or between opening and reading it; every such failure reads as "gone".

#include <cstdint>
#include <optional>
#include <string>

#include <sys/types.h>

namespace orvane {

struct ProcessStat {
    pid_t ppid = 0;
    // Clock ticks from boot to the process's start; with the pid it names
    // one process, since a pid is reused only by a process started later.
    std::uint64_t start_time = 0;
    // 'R', 'S', ... 'Z' once it has ended and nobody has reaped it.
    char state = '\0';
    // Its command name, cut by the system at 15 bytes.
    std::string name;
};

// Nullopt when the process is gone or its file cannot be read or parsed.
std::optional<ProcessStat> read_process_stat(pid_t pid);

// The same from an open /proc/<pid>/stat (the descriptor stays open).
std::optional<ProcessStat> read_process_stat_from(int fd);

}  // namespace orvane
