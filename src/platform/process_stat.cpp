#include "platform/process_stat.hpp"

#include <cerrno>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace orvane {
namespace {

// Skips blanks, then takes one unsigned decimal field; false when there is none.
bool next_number(std::string_view& rest, std::uint64_t& out) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty() || rest.front() < '0' || rest.front() > '9') return false;
    std::uint64_t value = 0;
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
        if (value > (UINT64_MAX - 9) / 10) return false;
        value = value * 10 + static_cast<std::uint64_t>(rest.front() - '0');
        rest.remove_prefix(1);
    }
    out = value;
    return true;
}

// Skips one field, whatever it holds.
bool skip_field(std::string_view& rest) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty()) return false;
    while (!rest.empty() && rest.front() != ' ') rest.remove_prefix(1);
    return true;
}

}  // namespace

std::optional<ProcessStat> read_process_stat_from(int fd) {
    // The whole line is well under this (52 numbers and a name of at most 64 bytes).
    char buf[4096];
    std::size_t got = 0;
    while (got < sizeof buf) {
        ssize_t n = ::read(fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;  // ESRCH: ended since the open
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    std::string_view line(buf, got);
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    auto close = line.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    const auto open = line.find('(');
    if (open == std::string_view::npos || open > close) return std::nullopt;
    std::string_view rest = line.substr(close + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const char state = rest.empty() ? '\0' : rest.front();
    if (!skip_field(rest)) return std::nullopt;
    std::uint64_t ppid = 0;
    if (!next_number(rest, ppid)) return std::nullopt;
    // Fields 5 to 21 lie between the parent and the start time (field 22).
    for (int field = 5; field <= 21; ++field) {
        if (!skip_field(rest)) return std::nullopt;
    }
    std::uint64_t start = 0;
    if (!next_number(rest, start)) return std::nullopt;
    return ProcessStat{static_cast<pid_t>(ppid), start, state, std::string(line.substr(open + 1, close - open - 1))};
}

std::optional<ProcessStat> read_process_stat(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto stat = read_process_stat_from(fd);
    ::close(fd);
    return stat;
}

}  // namespace orvane
