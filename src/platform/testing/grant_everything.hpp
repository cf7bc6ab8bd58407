#pragma once

// A grant table for tests: every command passes for every caller, except the
// ones a test refuses; a service's scope entries may be given.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/shell_context.hpp"

namespace orvane::testing {

class GrantEverything : public GrantCheck {
public:
    std::vector<std::string> refused;
    std::map<std::string, std::vector<nlohmann::json>, std::less<>> scopes;

    bool allows(std::string_view command, const CommandCaller&) const override {
        return std::find(refused.begin(), refused.end(), command) == refused.end();
    }
    std::vector<nlohmann::json> global_scope_allowed(std::string_view service) const override {
        auto it = scopes.find(service);
        return it == scopes.end() ? std::vector<nlohmann::json>{} : it->second;
    }
};

}  // namespace orvane::testing
