#include "platform/services/atomic_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {
namespace {

std::string errno_text() { return std::strerror(errno); }

}  // namespace

Status write_file_atomically(const std::string& path, std::string_view content) {
    std::string temp = path + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail("cannot create a file next to " + path + ": " + errno_text());
    auto give_up = [&](std::string what) {
        std::string text = what + " " + temp + ": " + errno_text();
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(std::move(text));
    };
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return give_up("cannot write");
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return give_up("cannot flush");
    if (::close(fd) != 0) {
        std::string text = "cannot close " + temp + ": " + errno_text();
        ::unlink(temp.c_str());
        return fail(std::move(text));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        std::string text = "cannot replace " + path + ": " + errno_text();
        ::unlink(temp.c_str());
        return fail(std::move(text));
    }
    return ok();
}

Result<std::string> read_small_file(const std::string& path, std::size_t max_bytes) {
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
    if (got > max_bytes) return fail(path + " is too big");
    content.resize(got);
    return content;
}

}  // namespace orvane
