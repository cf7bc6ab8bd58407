#include "platform/services/download_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace orvane {
namespace {

constexpr unsigned kMaxNumberedNames = 10000;
constexpr unsigned kMaxTemporaryTries = 100;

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
std::size_t name_limit(int dir_fd) {
    errno = 0;
    long max = ::fpathconf(dir_fd, _PC_NAME_MAX);
    return max > 0 ? static_cast<std::size_t>(max) : kDefaultNameMax;
}

std::string join(const std::string& dir, std::string_view name) {
    std::string out = dir;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

// Six letters or digits, as mkstemp makes them.
std::string random_letters() {
    static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::array<unsigned char, 6> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    std::string out;
    for (unsigned char b : bytes) out += kLetters[b % kLetters.size()];
    return out;
}

bool entry_exists(int dir_fd, const std::string& name) {
    struct stat st;
    return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Moves `from` to `to`, both in the folder `dir_fd`, only when `to` does not
// exist: EEXIST otherwise.
int rename_no_replace(int dir_fd, const std::string& from, const std::string& to) {
    if (::renameat2(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without the flag: a hard link fails on an existing name.
    if (::linkat(dir_fd, from.c_str(), dir_fd, to.c_str(), 0) == 0) {
        ::unlinkat(dir_fd, from.c_str(), 0);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return errno;
    // Nor hard links: claim the name exclusively, then move onto our own claim.
    int fd = ::openat(dir_fd, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    ::close(fd);
    if (::renameat(dir_fd, from.c_str(), dir_fd, to.c_str()) != 0) {
        int e = errno;
        ::unlinkat(dir_fd, to.c_str(), 0);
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

DownloadFile::DownloadFile(DownloadFile&& other) noexcept
    : dir(std::move(other.dir)),
      name(std::move(other.name)),
      temporary(std::move(other.temporary)),
      temporary_name(std::move(other.temporary_name)),
      companion_name(std::move(other.companion_name)),
      name_max(other.name_max),
      dir_fd(std::exchange(other.dir_fd, -1)) {}

DownloadFile& DownloadFile::operator=(DownloadFile&& other) noexcept {
    if (this != &other) {
        if (dir_fd >= 0) ::close(dir_fd);
        dir = std::move(other.dir);
        name = std::move(other.name);
        temporary = std::move(other.temporary);
        temporary_name = std::move(other.temporary_name);
        companion_name = std::move(other.companion_name);
        name_max = other.name_max;
        dir_fd = std::exchange(other.dir_fd, -1);
    }
    return *this;
}

DownloadFile::~DownloadFile() {
    if (dir_fd >= 0) ::close(dir_fd);
}

Result<DownloadFile> create_download_file(const std::string& destination, std::string_view companion_suffix) {
    auto slash = destination.rfind('/');
    if (slash == std::string::npos) return fail("the download has no folder: " + destination);
    DownloadFile file;
    file.dir = slash == 0 ? std::string("/") : destination.substr(0, slash);
    file.name = destination.substr(slash + 1);
    if (!plain_name(file.name)) return fail("not a file name: " + file.name);
    file.dir_fd = ::open(file.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (file.dir_fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return fail("the download folder does not exist: " + file.dir);
        return fail("cannot open the download folder " + file.dir + ": " + std::strerror(errno));
    }
    // Every name used from here on fits the folder's limit: a name found too
    // long only once the data is in would lose the download.
    file.name_max = name_limit(file.dir_fd);
    // Hidden, and named so that it cannot be taken for the finished file.
    const std::size_t marks = std::string_view("..XXXXXX.part").size() + companion_suffix.size();
    const std::size_t room = file.name_max > marks ? file.name_max - marks : 0;
    const std::string kept = file.name.substr(0, character_prefix(file.name, std::min<std::size_t>(120, room)));
    for (unsigned attempt = 0; attempt < kMaxTemporaryTries; ++attempt) {
        std::string temporary = "." + kept + "." + random_letters() + ".part";
        std::string companion = companion_suffix.empty() ? std::string() : temporary + std::string(companion_suffix);
        if (!companion.empty() && entry_exists(file.dir_fd, companion)) continue;
        // A downloaded file is an ordinary document: the user's usual
        // permissions (the mask applies).
        int fd = ::openat(file.dir_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fail("cannot create the download's file in " + file.dir + ": " + std::strerror(errno));
        }
        ::close(fd);
        file.temporary = join(file.dir, temporary);
        file.temporary_name = std::move(temporary);
        file.companion_name = std::move(companion);
        return file;
    }
    return fail("no free temporary name in " + file.dir);
}

Result<std::string> commit_download_file(const DownloadFile& file) {
    for (unsigned n = 0; n <= kMaxNumberedNames; ++n) {
        const std::string target = numbered_file_name(file.name, n, file.name_max);
        int e = rename_no_replace(file.dir_fd, file.temporary_name, target);
        if (e == 0) return join(file.dir, target);
        if (e != EEXIST) return fail("cannot save " + join(file.dir, target) + ": " + std::strerror(e));
    }
    return fail("no free name for " + file.name + " in " + file.dir);
}

void discard_download_file(const DownloadFile& file) {
    if (file.dir_fd < 0) return;
    if (!file.temporary_name.empty()) ::unlinkat(file.dir_fd, file.temporary_name.c_str(), 0);
    if (!file.companion_name.empty()) ::unlinkat(file.dir_fd, file.companion_name.c_str(), 0);
}

}  // namespace orvane
