#include "platform/services/private_dir.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process_stat.hpp"
#include "platform/services/atomic_file.hpp"
#include "platform/services/safe_file_name.hpp"
#include "platform/services/user_config_dir.hpp"

namespace orvane {
namespace {

std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string parent_of(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes every missing folder of the absolute `path`, each only for us.
Status make_folders(const std::string& path) {
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        std::string prefix = path.substr(0, at);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            return fail("cannot create " + prefix + ": " + std::strerror(errno));
        }
    }
    return ok();
}

// Digits only, at most `max` of them; nullopt otherwise.
std::optional<std::uint64_t> decimal(std::string_view text, std::size_t max) {
    if (text.empty() || text.size() > max) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// The run a folder name <prefix><pid>-<start time>-<n> names; an older
// version's <prefix><pid>-XXXXXX names its pid only. Nullopt when the name is
// not a run's.
struct RunInName {
    pid_t pid = 0;
    std::optional<std::uint64_t> start_time;
};
std::optional<RunInName> run_in_name(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    auto dash = name.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto pid = decimal(name.substr(0, dash), 9);
    if (!pid || *pid == 0) return std::nullopt;
    RunInName run{static_cast<pid_t>(*pid), std::nullopt};
    std::string_view rest = name.substr(dash + 1);
    auto second = rest.find('-');
    // Neither the number nor mkdtemp's part has a dash: a second one follows the start time.
    if (second != std::string_view::npos && rest.find('-', second + 1) == std::string_view::npos) {
        run.start_time = decimal(rest.substr(0, second), 19);
    }
    return run;
}

// Whether the run a folder was made by has ended. A pid alone cannot tell an
// unrelated process that got the pid later; its start time can.
bool run_has_ended(const RunInName& run) {
    // A run of this process before it replaced itself (an exec keeps both
    // the pid and the start time).
    if (run.pid == ::getpid()) return true;
    if (run.start_time) {
        if (auto stat = read_process_stat(run.pid)) return stat->start_time != *run.start_time;
    }
    // Without a start time to compare (an older version's folder, or a
    // process whose file we may not read), only a pid that runs no more says so.
    return !process_is_running(run.pid);
}

// Sets aside an entry of ours that stands where the program needs another
// kind of file, under a free name next to it; never removes it.
Status set_aside(const std::string& path) {
    auto aside = keep_file_aside(path, kSetAsideSuffix);
    if (!aside) return std::unexpected(aside.error());
    return ok();
}

bool folder_is_ours(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

Result<std::string> private_runtime_dir_path(const char* xdg_runtime_dir, const char* xdg_cache_home, const char* home,
                                             std::string_view identifier) {
    if (!is_safe_file_name(identifier)) return fail("the application identifier cannot name a folder");
    std::string id(identifier);
    if (xdg_runtime_dir && xdg_runtime_dir[0] == '/') {
        std::string base = without_trailing_slashes(xdg_runtime_dir);
        // Ours alone, as the base directory rules require; a folder that
        // others may enter or write in (such as /tmp) does not count.
        struct stat st {};
        if (::stat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 0777) == 0700) {
            return base + "/" + id;
        }
    }
    // No runtime folder of our own: the user's cache folder, under the home
    // folder, which other users cannot write in.
    auto cache = user_cache_dir(xdg_cache_home, home);
    if (!cache) return std::unexpected(cache.error());
    return *cache + "/" + id + "/run";
}

Result<std::string> private_runtime_dir(std::string_view identifier) {
    auto dir = private_runtime_dir_path(std::getenv("XDG_RUNTIME_DIR"), std::getenv("XDG_CACHE_HOME"),
                                        std::getenv("HOME"), identifier);
    if (!dir) return dir;
    if (auto st = make_folders(parent_of(*dir)); !st) return std::unexpected(st.error());
    if (auto st = ensure_private_dir(*dir); !st) return std::unexpected(st.error());
    return dir;
}

bool folder_guards_its_entries(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

Status ensure_private_dir(const std::string& path) {
    const std::string remedy = "; remove it, or set XDG_RUNTIME_DIR to a private folder";
    const std::string parent = parent_of(path);
    // Where others may write, they could take the folder's name first or move
    // the folder away and put their own in its place.
    if (::access(parent.c_str(), F_OK) == 0 && !folder_guards_its_entries(parent)) {
        return fail(path + " is in " + parent + ", where other users may write" + remedy);
    }
    // An entry of ours in a folder of ours is repaired; nobody else can have
    // put it there, and refusing it would stop every start.
    const bool ours_to_repair = folder_is_ours(parent);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && ours_to_repair) {
        if (auto aside = set_aside(path); !aside) return aside;
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail("cannot create " + path + ": " + std::strerror(errno));
    }
    if (::lstat(path.c_str(), &st) != 0) return fail("cannot inspect " + path + ": " + std::strerror(errno));
    // Someone else may have made it: it is refused, never used or changed,
    // and the message says what to remove.
    if (S_ISLNK(st.st_mode)) return fail(path + " is a symbolic link, not a folder" + remedy);
    if (!S_ISDIR(st.st_mode)) return fail(path + " is not a folder" + remedy);
    if (st.st_uid != ::geteuid()) {
        return fail(path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")" + remedy);
    }
    if ((st.st_mode & 0777) == 0700) return ok();
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 0777));
    if (ours_to_repair) {
        // Through a descriptor of the folder itself, never through a link put in its place.
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            struct stat opened {};
            const bool same = ::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino;
            const bool repaired = same && ::fchmod(fd, 0700) == 0;
            ::close(fd);
            if (repaired) return ok();
        }
        return fail(path + " has mode " + mode + " and cannot be made 0700: " + std::strerror(errno) + remedy);
    }
    return fail(path + " has mode " + mode + ", not 0700" + remedy);
}

Result<std::string> make_run_folder(const std::string& parent, std::string_view prefix) {
    const std::string base = parent + "/" + std::string(prefix) + std::to_string(::getpid()) + "-";
    auto self = read_process_stat(::getpid());
    if (!self) {
        // Without our own start time the folder is named as an older version
        // named it, and is swept by its pid alone.
        std::string pattern = base + "XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            return fail("cannot create a folder in " + parent + ": " + std::strerror(errno));
        }
        return pattern;  // mkdtemp makes it 0700
    }
    // A number rather than mkdtemp's six letters keeps the name about as
    // long as it was: the navigation gate's socket path inside it must fit a
    // socket address (107 bytes). The parent is ours alone, so nobody else
    // can take a name first.
    const std::string run = base + std::to_string(self->start_time) + "-";
    for (int n = 0; n < 1000; ++n) {
        std::string path = run + std::to_string(n);
        if (::mkdir(path.c_str(), 0700) == 0) return path;
        if (errno != EEXIST) return fail("cannot create a folder in " + parent + ": " + std::strerror(errno));
    }
    return fail("cannot create a folder in " + parent + ": too many folders of this run");
}

void remove_stale_run_folders(const std::string& parent, std::string_view prefix,
                              const std::function<bool(const std::string&)>& in_use) {
    std::vector<std::string> stale;
    if (DIR* dir = ::opendir(parent.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            auto run = run_in_name(entry->d_name, prefix);
            if (!run || !run_has_ended(*run)) continue;
            stale.push_back(parent + "/" + entry->d_name);
        }
        ::closedir(dir);
    }
    for (const auto& folder : stale) {
        struct stat st {};
        // Only our own folders; the parent is private, so nobody else made them.
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (in_use && in_use(folder)) continue;
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
}

bool process_is_running(pid_t pid) {
    if (pid <= 0) return false;
    // EPERM: it runs, as another user (an installer run through pkexec).
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace orvane
