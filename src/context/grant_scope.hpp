#pragma once

// A scope: the entries a service accepts and refuses, as JSON values. The
// opener's entries are objects {"url": <glob>} whose "*" stands for any run of
// characters.

#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane {

struct GrantScope {
    std::vector<nlohmann::json> allowed;
    std::vector<nlohmann::json> denied;
};

// Whether `url` matches the "url" glob of one of the entries, byte for byte
// apart from "*". Entries of any other shape match nothing.
bool url_scope_allows(std::span<const nlohmann::json> allowed, std::string_view url);

}  // namespace orvane
