#include "platform/services/user_config_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace orvane {
namespace {

std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

Result<std::string> user_config_dir(const char* xdg_config_home, const char* home) {
    // Relative values are invalid by the base-directory rules and are ignored.
    if (xdg_config_home && xdg_config_home[0] == '/') return without_trailing_slashes(xdg_config_home);
    std::string base;
    if (home && home[0] == '/') {
        base = home;
    } else {
        passwd pw{};
        passwd* found = nullptr;
        std::vector<char> buf(16384);
        if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir ||
            pw.pw_dir[0] != '/') {
            return fail("the user's home folder is unknown");
        }
        base = pw.pw_dir;
    }
    base = without_trailing_slashes(std::move(base));
    return (base == "/" ? std::string() : base) + "/.config";
}

}  // namespace orvane
