#pragma once

// The grant table: for every command a page may call, the windows and pages
// that may call it, resolved from the capabilities and the permission manifests.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "grants/capability.hpp"
#include "grants/grant_label_pattern.hpp"
#include "grants/grant_scope.hpp"
#include "grants/grant_url_pattern.hpp"
#include "grants/permission_manifest.hpp"

namespace orvane {

// Which pages a grant covers: the program's local pages, or remote pages whose
// URL matches the pattern.
struct GrantContext {
    std::shared_ptr<const UrlPattern> remote;  // null: local; shared by a capability's grants

    bool local() const { return !remote; }
};

struct CommandGrant {
    GrantContext context;
    std::vector<LabelPattern> windows;
    std::vector<LabelPattern> webviews;
    std::optional<std::uint64_t> scope;  // key into GrantTable::command_scopes
};

using CommandGrants = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct GrantTable {
    // Set: the program's own (bare-named) commands need a grant like the
    // platform's. Clear: local pages may call them without one.
    bool own_commands_checked = true;
    // By grant key, in byte order; a command's grants in capability order.
    CommandGrants allowed;
    CommandGrants denied;
    std::map<std::uint64_t, GrantScope> command_scopes;
    // By manifest key.
    std::map<std::string, GrantScope, std::less<>> global_scopes;
};

// Resolves the compiled-in capabilities against `manifests`. `builtin_origin`
// (an origin such as "https://host") replaces the placeholder of the remote URL
// patterns. A pattern that does not parse, or a reference that names nothing,
// is a fault of the build: it throws std::runtime_error.
GrantTable build_grant_table(const PermissionManifestTable& manifests, std::string_view builtin_origin);

// The same for the given capabilities, grants following their order.
GrantTable build_grant_table(const PermissionManifestTable& manifests, std::span<const Capability> capabilities,
                             std::string_view builtin_origin);

}  // namespace orvane
