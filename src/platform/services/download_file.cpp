#include "platform/services/download_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace orvane {
namespace {

constexpr unsigned kMaxNumberedNames = 10000;

bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool entry_exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

std::string join(const std::string& dir, std::string_view name) {
    std::string out = dir;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

// Moves `from` to `to` only when `to` does not exist: EEXIST otherwise.
int rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without the flag: a hard link fails on an existing name.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return errno;
    // Nor hard links: claim the name exclusively, then move onto our own claim.
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    ::close(fd);
    if (::rename(from.c_str(), to.c_str()) != 0) {
        int e = errno;
        ::unlink(to.c_str());
        return e;
    }
    return 0;
}

}  // namespace

std::string numbered_file_name(std::string_view name, unsigned n) {
    if (n == 0) return std::string(name);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) dot = name.size();
    return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" + std::string(name.substr(dot));
}

std::string free_file_name(const std::string& dir, std::string_view name) {
    for (unsigned n = 0; n < kMaxNumberedNames; ++n) {
        std::string candidate = numbered_file_name(name, n);
        if (!entry_exists(join(dir, candidate))) return candidate;
    }
    return numbered_file_name(name, kMaxNumberedNames);
}

Result<DownloadFile> create_download_file(const std::string& destination) {
    auto slash = destination.rfind('/');
    if (slash == std::string::npos) return fail("the download has no folder: " + destination);
    DownloadFile file;
    file.dir = slash == 0 ? std::string("/") : destination.substr(0, slash);
    file.name = destination.substr(slash + 1);
    if (!plain_name(file.name)) return fail("not a file name: " + file.name);
    struct stat st;
    if (::stat(file.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return fail("the download folder does not exist: " + file.dir);
    }
    // Hidden, and named so that it cannot be taken for the finished file.
    std::string pattern = join(file.dir, "." + file.name.substr(0, 120) + ".XXXXXX.part");
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = ::mkostemps(buffer.data(), 5, O_CLOEXEC);
    if (fd < 0) return fail("cannot create the download's file in " + file.dir + ": " + std::strerror(errno));
    // A downloaded file is an ordinary document: the user's usual permissions.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    file.temporary = buffer.data();
    return file;
}

Result<std::string> commit_download_file(const DownloadFile& file) {
    for (unsigned n = 0; n <= kMaxNumberedNames; ++n) {
        std::string target = join(file.dir, numbered_file_name(file.name, n));
        int e = rename_no_replace(file.temporary, target);
        if (e == 0) return target;
        if (e != EEXIST) return fail("cannot save " + target + ": " + std::strerror(e));
    }
    return fail("no free name for " + file.name + " in " + file.dir);
}

void discard_download_file(const DownloadFile& file) {
    if (!file.temporary.empty()) ::unlink(file.temporary.c_str());
}

}  // namespace orvane
