#pragma once

// The permission manifests as compiled in: constant tables that orvane_grant_data_gen
// writes from capabilities/, read once by build_permission_manifests().

#include <span>
#include <string_view>

namespace orvane {

struct CompiledPermission {
    std::string_view identifier;
    std::span<const std::string_view> allowed_commands;
    std::span<const std::string_view> denied_commands;
    bool has_scope_allow;
    std::span<const std::string_view> scope_allow;  // JSON texts
    bool has_scope_deny;
    std::span<const std::string_view> scope_deny;   // JSON texts
};

struct CompiledManifest {
    std::string_view key;
    bool has_default_set;
    std::span<const std::string_view> default_members;
    std::span<const CompiledPermission> permissions;  // in identifier byte order
};

// In key byte order.
std::span<const CompiledManifest> compiled_manifests();

}  // namespace orvane
