#pragma once

// What the update server is told this build is: the target, the architecture
// and how the program is installed. The manifest's "platforms" are looked up
// by keys made from them, the installer-specific key first.

#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct UpdateTarget {
    std::string_view target;     // "windows"
    std::string_view arch;       // "x86_64"
    std::string_view installer;  // "nsis"
};

enum class UpdateOs { windows, gnu_linux };

// The Linux build is made for Debian and is installed from a .deb package, so
// "deb" is its installer kind, the counterpart of the Windows NSIS installer.
constexpr UpdateTarget update_target(UpdateOs os) {
#if defined(__aarch64__) || defined(_M_ARM64)
    constexpr std::string_view linux_arch = "aarch64";
#else
    constexpr std::string_view linux_arch = "x86_64";
#endif
    return os == UpdateOs::windows ? UpdateTarget{"windows", "x86_64", "nsis"}
                                   : UpdateTarget{"linux", linux_arch, "deb"};
}

constexpr UpdateTarget build_update_target() {
#if defined(_WIN32)
    return update_target(UpdateOs::windows);
#else
    return update_target(UpdateOs::gnu_linux);
#endif
}

// "<target>-<arch>-<installer>", then "<target>-<arch>".
std::vector<std::string> update_platform_keys(const UpdateTarget& target);

}  // namespace orvane
