#include "platform/services/private_dir.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/services/safe_file_name.hpp"

namespace orvane {

Result<std::string> instance_socket_dir(const char* xdg_runtime_dir, uid_t uid, std::string_view identifier) {
    if (!is_safe_file_name(identifier)) return fail("the application identifier cannot name a folder");
    std::string id(identifier);
    if (xdg_runtime_dir && xdg_runtime_dir[0] == '/') {
        struct stat st {};
        if (::stat(xdg_runtime_dir, &st) == 0 && S_ISDIR(st.st_mode)) {
            std::string base(xdg_runtime_dir);
            while (base.size() > 1 && base.back() == '/') base.pop_back();
            return base + "/" + id;
        }
    }
    // /tmp is shared: the uid in the name keeps users apart, and the owner
    // check of ensure_private_dir refuses a folder someone else made first.
    return "/tmp/" + id + "-" + std::to_string(uid);
}

Status ensure_private_dir(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail("cannot create " + path + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return fail("cannot inspect " + path + ": " + std::strerror(errno));
    // Someone else may have made it first (in /tmp anyone can): it is refused,
    // never used or changed, and the message says what to remove.
    const std::string remedy = "; remove it, or set XDG_RUNTIME_DIR to a private folder";
    if (S_ISLNK(st.st_mode)) return fail(path + " is a symbolic link, not a folder" + remedy);
    if (!S_ISDIR(st.st_mode)) return fail(path + " is not a folder" + remedy);
    if (st.st_uid != ::geteuid()) {
        return fail(path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")" + remedy);
    }
    if ((st.st_mode & 0777) != 0700) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 0777));
        return fail(path + " has mode " + mode + ", not 0700" + remedy);
    }
    return ok();
}

}  // namespace orvane
