#pragma once

// What the memory benchmarks share with the probe processes they start: a
// probe reads its own memory figures, a benchmark reads what a probe prints.

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace orvane::testing {

// A "Vm...:" line of /proc/self/status, in KiB; -1 when it is not there.
inline long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// The standard output of a shell command.
inline std::string capture(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return {};
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
    return out;
}

}  // namespace orvane::testing
