/*
 * For the Linux aarch64 build the keys are "linux-aarch64-deb", then "linux-aarch64".
 */
#include "updater/component/update_target.hpp"

namespace orvane {

std::vector<std::string> update_platform_keys(const UpdateTarget& t) {
    std::string plain = std::string(t.target) + "-" + std::string(t.arch);
    return {plain + "-" + std::string(t.installer), plain};
}

}  // namespace orvane
