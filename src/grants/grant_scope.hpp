#pragma once

// A scope: the entries a service accepts and refuses, as JSON values. The
// opener's entries are objects {"url": <glob>}; the opener matches them.

#include <vector>

#include <nlohmann/json.hpp>

namespace orvane {

struct GrantScope {
    std::vector<nlohmann::json> allowed;
    std::vector<nlohmann::json> denied;
};

}  // namespace orvane
