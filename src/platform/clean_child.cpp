/*
 * Starts a child through posix_spawnp with its inherited state reset: standard input from
 * /dev/null, descriptors from 3 up closed, every signal at its default and none masked, and
 * optionally a process group of its own. The attribute and file-action objects are destroyed
 * before returning, whether or not the spawn succeeded.
 */
#include "platform/clean_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace orvane {

std::expected<pid_t, int> spawn_clean_child(const std::vector<std::string>& argv, bool quiet, bool own_group) {
    if (argv.empty()) return std::unexpected(EINVAL);
    std::vector<char*> args;
    // The pointers borrow from `argv`, which outlives the spawn; the const_cast only matches
    // posix_spawnp's argument type.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (quiet) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    int flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (own_group) {
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, static_cast<short>(flags));
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself instead of setting errno.
    if (rc != 0) return std::unexpected(rc);
    return pid;
}

}  // namespace orvane
