#include "platform/process_restart.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace orvane {

std::string current_executable_path() {
    std::string path(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
    path.resize(static_cast<std::size_t>(n));
    // Already replaced before we got here: the path still names where it was installed.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    return path;
}

void restart_process(const std::string& executable, const std::vector<std::string>& args) {
    std::vector<std::string> owned = args;
    if (owned.empty()) owned.push_back(executable.empty() ? "orvane-desktop" : executable);
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    if (!executable.empty()) ::execv(executable.c_str(), argv.data());
    std::perror("restart: the installed program cannot be started");
    ::execv("/proc/self/exe", argv.data());
    std::perror("restart");
    std::_Exit(1);
}

}  // namespace orvane
