/*
 * Resolves the user's configuration and cache folders. An absolute XDG value wins; otherwise the
 * subfolder goes under the home folder, taken from the given value or, failing that, from the
 * account record. Both public functions share base_dir and differ only in the subfolder name.
 */
#include "platform/services/user_config_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace orvane {
namespace {

// Keeps a lone "/": "/home/a//" becomes "/home/a", but "/" stays "/".
std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// `xdg_value` when absolute, else <home>/<in_home>.
Result<std::string> base_dir(const char* xdg_value, const char* home, const char* in_home) {
    // Relative values are invalid by the base-directory rules and are ignored.
    if (xdg_value && xdg_value[0] == '/') return without_trailing_slashes(xdg_value);
    std::string base;
    if (home && home[0] == '/') {
        base = home;
    } else {
        passwd pw{};
        passwd* found = nullptr;
        std::vector<char> buf(16384);
        // A failed lookup, a missing account or a relative home folder all give an error.
        if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir ||
            pw.pw_dir[0] != '/') {
            return fail("the user's home folder is unknown");
        }
        base = pw.pw_dir;
    }
    base = without_trailing_slashes(std::move(base));
    // A root home would give "//.config", so "/" is dropped first to give "/.config".
    return (base == "/" ? std::string() : base) + "/" + in_home;
}

}  // namespace

Result<std::string> user_config_dir(const char* xdg_config_home, const char* home) {
    return base_dir(xdg_config_home, home, ".config");
}

Result<std::string> user_cache_dir(const char* xdg_cache_home, const char* home) {
    return base_dir(xdg_cache_home, home, ".cache");
}

}  // namespace orvane
