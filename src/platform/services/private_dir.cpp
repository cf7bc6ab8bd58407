#include "platform/services/private_dir.hpp"

#include <cerrno>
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
    if (!S_ISDIR(st.st_mode)) return fail(path + " is not a folder");
    if (st.st_uid != ::geteuid()) return fail(path + " belongs to another user");
    if ((st.st_mode & 077) != 0) return fail(path + " is open to other users");
    return ok();
}

}  // namespace orvane
