/*
 * Writes, reads and renames small files through a descriptor on their folder.
 * write_file_atomically creates a temporary name beside the target exclusively, writes and flushes
 * it, then renames it over the target, removing the temporary on any failure after its creation.
 * keep_file_aside renames without replacing, trying numbered names in turn. read_small_file bounds
 * how much it reads, whatever size the file claims. Folder and name come from one split at the
 * last '/'.
 */
#include "platform/services/atomic_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {
namespace {

std::string errno_text() { return std::strerror(errno); }

// The folder part and the name part of `path`.
std::pair<std::string, std::string> split_path(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    // "/x" gives {"/", "x"}, "x" gives {".", "x"}, and "a/b/" gives {"a/b", ""}, which
    // write_file_atomically refuses for lacking a name.
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// The folder, opened without following a link in its place.
int open_folder(const std::string& folder) {
    // With O_NOFOLLOW a link in the folder's place fails with ELOOP or ENOTDIR, which the caller
    // reports as not a folder.
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

Status write_file_atomically(const std::string& path, std::string_view content) {
    auto [folder, name] = split_path(path);
    if (name.empty()) return fail("no file name in " + path);
    int dir = open_folder(folder);
    if (dir < 0) {
        if (errno == ELOOP || errno == ENOTDIR) return fail(folder + " is not a folder (a link is not followed)");
        return fail("cannot open the folder " + folder + ": " + errno_text());
    }
    // The temporary name is ours alone: created exclusively, never through a link.
    std::string temp;
    int fd = -1;
    std::random_device random;
    // Up to 100 random names are tried, and only a taken name (EEXIST) moves on to the next;
    // "conf.json" becomes, say, "conf.json.0a1b2c3d.tmp".
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        std::uint32_t r = random();
        char tag[9];
        // Eight hex digits and the terminating NUL fill the nine bytes.
        std::snprintf(tag, sizeof tag, "%08x", r);
        temp = name + "." + tag + ".tmp";
        fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        // The message is built before close so that close cannot change errno first.
        std::string text = "cannot create a file next to " + path + ": " + errno_text();
        ::close(dir);
        return fail(std::move(text));
    }
    // Closes the temporary only while it is still open, removes it and closes the folder, building
    // the message before those calls change errno.
    auto give_up = [&](std::string what) {
        std::string text = what + " " + folder + "/" + temp + ": " + errno_text();
        if (fd >= 0) ::close(fd);
        ::unlinkat(dir, temp.c_str(), 0);
        ::close(dir);
        return fail(std::move(text));
    };
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as a failure too, so the loop cannot spin.
        if (n <= 0) return give_up("cannot write");
        done += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, so the target's name never points at data still held in memory.
    if (::fsync(fd) != 0) return give_up("cannot flush");
    int closed = ::close(fd);
    // Cleared before the check, so give_up does not close the descriptor a second time.
    fd = -1;
    if (closed != 0) return give_up("cannot close");
    // Both names lie in one folder, so the rename replaces the target in one step.
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
        std::string text = "cannot replace " + path + ": " + errno_text();
        ::unlinkat(dir, temp.c_str(), 0);
        ::close(dir);
        return fail(std::move(text));
    }
    ::close(dir);
    return ok();
}

Result<std::string> keep_file_aside(const std::string& path, std::string_view suffix) {
    auto [folder, name] = split_path(path);
    int dir = open_folder(folder);
    if (dir < 0) return fail("cannot open the folder " + folder + ": " + errno_text());
    for (int n = 0; n < 1000; ++n) {
        // With suffix ".bak", "log" becomes "log.bak", then "log.bak.1" and so on up to
        // "log.bak.999".
        std::string aside = name + std::string(suffix) + (n == 0 ? std::string() : "." + std::to_string(n));
        // RENAME_NOREPLACE fails with EEXIST on a taken name; any other error, such as a missing
        // source, ends the search.
        if (::renameat2(dir, name.c_str(), dir, aside.c_str(), RENAME_NOREPLACE) == 0) {
            ::close(dir);
            return folder + "/" + aside;
        }
        if (errno != EEXIST) break;
    }
    std::string text = "cannot keep " + path + " aside: " + errno_text();
    ::close(dir);
    return fail(std::move(text));
}

Result<std::string> read_small_file(const std::string& path, std::size_t max_bytes) {
    // O_NONBLOCK keeps the open from waiting on a FIFO, which fstat then refuses as not a regular
    // file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail("cannot open " + path + ": " + errno_text());
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(path + " is not a regular file");
    }
    if (static_cast<std::size_t>(st.st_size) > max_bytes) {
        ::close(fd);
        return fail(path + " is too big");
    }
    // The size may change under us: read at most one byte more than allowed.
    std::string content(max_bytes + 1, '\0');
    std::size_t got = 0;
    while (got < content.size()) {
        ssize_t n = ::read(fd, content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::string text = "cannot read " + path + ": " + errno_text();
            ::close(fd);
            return fail(std::move(text));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // More than max_bytes read means the file grew during the read: with a limit of 10, an
    // eleventh byte fails it.
    if (got > max_bytes) return fail(path + " is too big");
    content.resize(got);
    return content;
}

}  // namespace orvane
