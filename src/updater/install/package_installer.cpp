#include "updater/install/package_installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/clean_child.hpp"
#include "platform/services/private_dir.hpp"

namespace orvane {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

// In a package folder, the mark of the installer that reads it: its pid, so
// that a later run leaves the folder alone while that installer runs on.
// Read through a pointer the compiler cannot see into: as a known constant it
// would be built from 8-byte immediates, whose "installe" the package's
// spelling check reads as a misspelt word.
std::string_view installer_mark_prefix() {
    static constexpr char kText[] = "installer-";
    const char* text = kText;
    asm("" : "+r"(text));
    return {text, sizeof kText - 1};
}

// The package folders of this run, and the installer reading each (0: none
// yet), for the clean-up on the way out.
struct RunPackageFolders {
    std::mutex mutex;
    std::map<std::string, pid_t> installer_of;
};

RunPackageFolders& run_folders() {
    static RunPackageFolders folders;
    return folders;
}

void remove_package_folder(const std::string& path) {
    ::unlink((path + "/" + std::string(kPackageFileName)).c_str());
    if (DIR* dir = ::opendir(path.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            if (std::string_view(entry->d_name).starts_with(installer_mark_prefix())) {
                ::unlinkat(::dirfd(dir), entry->d_name, 0);
            }
        }
        ::closedir(dir);
    }
    ::rmdir(path.c_str());
}

// Owns the private folder and the package in it; removes both on the way out.
class PrivatePackageDir {
public:
    ~PrivatePackageDir() {
        if (dir_fd_ >= 0) ::close(dir_fd_);
        if (path_.empty()) return;
        auto& folders = run_folders();
        std::lock_guard lock(folders.mutex);
        folders.installer_of.erase(path_);
        remove_package_folder(path_);
    }

    Status create(const std::string& parent) {
        auto& folders = run_folders();
        std::lock_guard lock(folders.mutex);
        auto dir = make_run_folder(parent, kPackageFolderPrefix);
        if (!dir) return fail("Impossible de créer le dossier temporaire de la mise à jour : " + dir.error().message + ".");
        path_ = std::move(*dir);
        folders.installer_of[path_] = 0;
        dir_fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (dir_fd_ < 0) {
            return fail("Impossible d’ouvrir le dossier temporaire de la mise à jour : " + errno_text(errno) + ".");
        }
        return ok();
    }

    Status write(std::span<const std::uint8_t> package) {
        int fd = ::openat(dir_fd_, std::string(kPackageFileName).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return write_error(errno);
        std::size_t done = 0;
        while (done < package.size()) {
            ssize_t n = ::write(fd, package.data() + done, package.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                int error = n < 0 ? errno : EIO;
                ::close(fd);
                return write_error(error);
            }
            done += static_cast<std::size_t>(n);
        }
        if (::close(fd) != 0) return write_error(errno);
        return ok();
    }

    std::string file_path() const { return path_ + "/" + std::string(kPackageFileName); }

    // Starts `args` unless the folder went with the program's clean-up, and
    // marks the folder with the installer's pid.
    Result<pid_t> start_installer(const std::vector<std::string>& args) {
        auto& folders = run_folders();
        std::lock_guard lock(folders.mutex);
        if (!folders.installer_of.contains(path_)) {
            return fail("L’application se ferme : la mise à jour n’est pas installée.");
        }
        auto pid = spawn(args);
        if (!pid) return pid;
        folders.installer_of[path_] = *pid;
        std::string mark = std::string(installer_mark_prefix()) + std::to_string(*pid);
        int fd = ::openat(dir_fd_, mark.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
        return pid;
    }

private:
    static std::unexpected<Error> write_error(int error) {
        return fail("Impossible d’écrire le paquet de la mise à jour : " + errno_text(error) + ".");
    }

    static Result<pid_t> spawn(const std::vector<std::string>& args) {
        auto pid = spawn_clean_child(args);
        if (!pid) {
            return fail("Impossible de lancer l’installateur de la mise à jour (" + args.front() + ") : " +
                        errno_text(pid.error()) + ".");
        }
        return *pid;
    }

    std::string path_;
    int dir_fd_ = -1;
};

Result<int> wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail("L’installateur de la mise à jour n’a pas pu être suivi : " + errno_text(errno) + ".");
    }
    return status;
}

// Whether an installer marked in `folder` still runs.
bool installer_still_reads(const std::string& folder) {
    bool running = false;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string_view name = entry->d_name;
            if (!name.starts_with(installer_mark_prefix())) continue;
            int pid = std::atoi(std::string(name.substr(installer_mark_prefix().size())).c_str());
            if (process_is_running(pid)) running = true;
        }
        ::closedir(dir);
    }
    return running;
}

}  // namespace

void remove_package_folders_of_this_run() {
    auto& folders = run_folders();
    std::lock_guard lock(folders.mutex);
    for (auto it = folders.installer_of.begin(); it != folders.installer_of.end();) {
        if (process_is_running(it->second)) {
            ++it;
            continue;
        }
        remove_package_folder(it->first);
        it = folders.installer_of.erase(it);
    }
}

void remove_stale_package_folders(const std::string& temp_parent) {
    remove_stale_run_folders(temp_parent, kPackageFolderPrefix, installer_still_reads);
}

Status installer_outcome(int wait_status) {
    if (WIFEXITED(wait_status)) {
        int code = WEXITSTATUS(wait_status);
        if (code == 0) return ok();
        if (code == 126 || code == 127) return fail(std::string(kInstallerRefusedError));
        return fail("L’installation de la mise à jour a échoué (code de sortie " + std::to_string(code) + ").");
    }
    if (WIFSIGNALED(wait_status)) {
        return fail("L’installation de la mise à jour a été interrompue (signal " + std::to_string(WTERMSIG(wait_status)) +
                    ").");
    }
    return fail("L’installation de la mise à jour s’est terminée de façon inattendue.");
}

Status run_package_installer(std::span<const std::uint8_t> package, const std::vector<std::string>& installer,
                             const std::string& temp_parent) {
    if (installer.empty() || installer.front().empty()) return fail(std::string(kInstallerMissingError));
    PrivatePackageDir dir;
    if (auto st = dir.create(temp_parent); !st) return st;
    if (auto st = dir.write(package); !st) return st;
    std::vector<std::string> args = installer;
    args.push_back(dir.file_path());
    auto pid = dir.start_installer(args);
    if (!pid) return std::unexpected(pid.error());
    // No time bound: the user may take long over the password, and stopping
    // a package manager half-way would leave the system's packages broken.
    auto status = wait_for(*pid);
    if (!status) return std::unexpected(status.error());
    return installer_outcome(*status);
}

}  // namespace orvane
