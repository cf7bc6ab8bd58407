#include "platform/process_restart.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <string_view>
#include <thread>

#include "platform/clean_child.hpp"
#include "platform/process_stat.hpp"

namespace orvane {
namespace {

Status cannot_start(const std::string& executable, const std::string& why) {
    return fail("the installed program " + executable + " cannot be started: " + why);
}

}  // namespace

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

Status check_restart_target(const std::string& executable) {
    if (executable.empty()) return fail("the program's path is unknown");
    struct stat st {};
    if (::stat(executable.c_str(), &st) != 0) return cannot_start(executable, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return cannot_start(executable, "not a regular file");
    // Also refuses a file on a folder mounted without execution.
    if (::access(executable.c_str(), X_OK) != 0) return cannot_start(executable, std::strerror(errno));
    int fd = ::open(executable.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ok();  // execute-only: exec will tell
    char head[4] = {};
    ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    const std::string_view start(head, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (!start.starts_with("\x7f" "ELF") && !start.starts_with("#!")) return cannot_start(executable, "not a program");
    return ok();
}

Status probe_restart_target(const std::string& executable, const std::vector<std::string>& args,
                            std::chrono::milliseconds bound, std::stop_token stop) {
    if (auto st = check_restart_target(executable); !st) return st;
    std::vector<std::string> argv{executable};
    argv.insert(argv.end(), args.begin(), args.end());
    // It reads nothing and its answer is not needed; what it says on error
    // (a library that cannot be loaded) goes to our standard error. In a group
    // of its own: whatever it starts ends with it.
    auto child = spawn_clean_child(argv, /*quiet=*/true, /*own_group=*/true);
    if (!child) return cannot_start(executable, std::strerror(child.error()));
    const pid_t pid = *child;

    // Polled: a quit (stop) must not wait for the bound. It is not reaped
    // before its group is ended: until then its pid, the group's id, cannot
    // name another process.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool ended = false;
    while (true) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            if (info.si_pid == pid) {
                ended = true;
                break;
            }
        } else if (errno != EINTR) {
            const int error = errno;
            ::kill(-pid, SIGKILL);
            return cannot_start(executable, std::strerror(error));
        }
        if (std::chrono::steady_clock::now() >= deadline || stop.stop_requested()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ended) {
        if (stop.stop_requested()) return fail("the program is ending");
        return cannot_start(executable, "it did not answer within " +
                                            std::to_string(std::chrono::ceil<std::chrono::seconds>(bound).count()) +
                                            " s");
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ok();
    if (WIFEXITED(status)) return cannot_start(executable, "it ended with status " + std::to_string(WEXITSTATUS(status)));
    return cannot_start(executable, "it was ended by signal " + std::to_string(WTERMSIG(status)));
}

Status restart_process(const std::string& executable, const std::vector<std::string>& args,
                       const std::function<void()>& before_exec) {
    if (auto st = check_restart_target(executable); !st) return st;
    std::vector<std::string> owned = args;
    if (owned.empty()) owned.push_back(executable);
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (before_exec) before_exec();
    std::fflush(nullptr);
    ::execv(executable.c_str(), argv.data());
    return cannot_start(executable, std::strerror(errno));
}

std::vector<int> current_child_processes() {
    std::vector<int> children;
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc) return children;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || pid > INT32_MAX || !end || *end != '\0') continue;
        // One that ended since the listing is simply not a child any more.
        auto stat = read_process_stat(static_cast<pid_t>(pid));
        if (stat && stat->ppid == self) children.push_back(static_cast<int>(pid));
    }
    ::closedir(proc);
    return children;
}

void end_child_processes_named(std::string_view name, std::chrono::milliseconds bound) {
    struct Child {
        pid_t pid;
        std::uint64_t start_time;
    };
    std::vector<Child> ended;
    const pid_t self = ::getpid();
    for (int pid : current_child_processes()) {
        auto stat = read_process_stat(pid);
        if (!stat || stat->ppid != self || stat->name != name || stat->state == 'Z') continue;
        // Still a child that nobody has reaped: its pid is its own.
        if (::kill(pid, SIGKILL) == 0) ended.push_back({pid, stat->start_time});
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (const Child& child : ended) {
        while (true) {
            auto stat = read_process_stat(child.pid);
            if (!stat || stat->start_time != child.start_time || stat->state == 'Z' || stat->state == 'X') break;
            if (std::chrono::steady_clock::now() >= deadline) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

}  // namespace orvane
