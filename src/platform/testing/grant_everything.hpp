#pragma once

// A grant table for tests: every command passes for every caller, except the
// ones a test refuses; a service's scope entries may be given.

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell_context.hpp"

namespace orvane::testing {

class GrantEverything : public GrantCheck {
public:
    std::vector<std::string> refused;
    std::map<std::string, std::vector<nlohmann::json>, std::less<>> scopes;
    // What grantable_origins answers for every window.
    std::optional<std::vector<std::string>> origins;
    // How many checks were asked: a call that never reached the native side asks none.
    mutable std::atomic<int> checks{0};

    bool allows(std::string_view command, const CommandCaller&) const override {
        ++checks;
        return std::find(refused.begin(), refused.end(), command) == refused.end();
    }
    std::optional<std::vector<std::string>> grantable_origins(std::string_view) const override { return origins; }
    std::vector<nlohmann::json> global_scope_allowed(std::string_view service) const override {
        auto it = scopes.find(service);
        return it == scopes.end() ? std::vector<nlohmann::json>{} : it->second;
    }
};

}  // namespace orvane::testing
