#include "updater/install/package_installer.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace orvane {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

// Owns the private folder and the package in it; removes both on the way out.
class PrivatePackageDir {
public:
    ~PrivatePackageDir() {
        if (dir_fd_ >= 0) {
            ::unlinkat(dir_fd_, std::string(kPackageFileName).c_str(), 0);
            ::close(dir_fd_);
        }
        if (!path_.empty()) ::rmdir(path_.c_str());
    }

    Status create(const std::string& parent) {
        std::string pattern = parent + (parent.ends_with('/') ? "" : "/") + "orvane-update-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            return fail("Impossible de créer le dossier temporaire de la mise à jour : " + errno_text(errno) + ".");
        }
        path_ = pattern;  // mkdtemp makes it 0700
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

private:
    static std::unexpected<Error> write_error(int error) {
        return fail("Impossible d’écrire le paquet de la mise à jour : " + errno_text(error) + ".");
    }

    std::string path_;
    int dir_fd_ = -1;
};

// Runs argv with stdin from /dev/null and only the standard descriptors
// inherited; the wait status, or the error of starting it.
Result<int> run_and_wait(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return fail("Impossible de lancer l’installateur de la mise à jour (" + args.front() + ") : " + errno_text(rc) +
                    ".");
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail("L’installateur de la mise à jour n’a pas pu être suivi : " + errno_text(errno) + ".");
    }
    return status;
}

}  // namespace

std::string package_temp_parent() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp && tmp[0] == '/') return tmp;
    return "/tmp";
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
    // No time bound: the user may take long over the password, and stopping
    // a package manager half-way would leave the system's packages broken.
    auto status = run_and_wait(args);
    if (!status) return std::unexpected(status.error());
    return installer_outcome(*status);
}

}  // namespace orvane
