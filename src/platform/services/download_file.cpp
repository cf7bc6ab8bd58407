#include "platform/services/download_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// The length of the longest start of `text` that fits in `max` bytes and ends
// between two characters. A UTF-8 character is at most four bytes: bytes that
// are not UTF-8 are cut anywhere.
std::size_t character_prefix(std::string_view text, std::size_t max) {
    if (text.size() <= max) return text.size();
    std::size_t cut = max;
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) --cut;
    return cut;
}

// The folder's limit on one file name, in bytes.
std::size_t name_limit(const std::string& dir) {
    errno = 0;
    long max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    return max > 0 ? static_cast<std::size_t>(max) : kDefaultNameMax;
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

std::string numbered_file_name(std::string_view name, unsigned n, std::size_t name_max) {
    const std::string number = n == 0 ? std::string() : " (" + std::to_string(n) + ")";
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) dot = name.size();
    std::string_view stem = name.substr(0, dot);
    std::string_view extension = name.substr(dot);
    if (stem.size() + number.size() + extension.size() <= name_max) {
        return std::string(stem) + number + std::string(extension);
    }
    if (number.size() + extension.size() < name_max) {
        if (std::size_t keep = character_prefix(stem, name_max - number.size() - extension.size()); keep > 0) {
            return std::string(stem.substr(0, keep)) + number + std::string(extension);
        }
    }
    const std::size_t room = name_max > number.size() ? name_max - number.size() : 0;
    return std::string(name.substr(0, character_prefix(name, room))) + number;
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
    // Every name used from here on fits the folder's limit: a name found too
    // long only once the data is in would lose the download.
    file.name_max = name_limit(file.dir);
    // Hidden, and named so that it cannot be taken for the finished file.
    constexpr std::string_view kMarks = "..XXXXXX.part";
    const std::size_t room = file.name_max > kMarks.size() ? file.name_max - kMarks.size() : 0;
    const std::size_t kept = character_prefix(file.name, std::min<std::size_t>(120, room));
    std::string pattern = join(file.dir, "." + file.name.substr(0, kept) + ".XXXXXX.part");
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
        std::string target = join(file.dir, numbered_file_name(file.name, n, file.name_max));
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
