#pragma once

// The permission manifests: per group of page commands, the permissions that
// allow or deny them and the default set that names a group of them.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane {

// The key of the program's own manifest, also the key that bare references and
// bare command names belong to.
inline constexpr std::string_view kAppManifestKey = "__app-acl__";
// The identifier that names a manifest's default set.
inline constexpr std::string_view kDefaultSetIdentifier = "default";

struct Permission {
    std::string identifier;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    std::optional<std::vector<nlohmann::json>> scope_allow;
    std::optional<std::vector<nlohmann::json>> scope_deny;
};

struct PermissionSet {
    std::string identifier;
    std::vector<std::string> members;  // permission references, as stored
};

struct PermissionManifest {
    std::optional<PermissionSet> default_set;
    // Keyed by identifier, in byte order.
    std::map<std::string, Permission, std::less<>> permissions;
};

// Keyed by manifest key, in byte order.
using PermissionManifestTable = std::map<std::string, PermissionManifest, std::less<>>;

// Builds the table from the compiled-in manifests. No failure path: the data is
// checked when it is compiled.
PermissionManifestTable build_permission_manifests();

// A reference split into manifest key and identifier.
struct PermissionReference {
    std::string_view manifest_key;
    std::string_view identifier;
};

// Splits at the last ':' (core keys contain one themselves); a reference
// without ':' belongs to `bare_key`.
PermissionReference parse_permission_reference(std::string_view reference, std::string_view bare_key);

// The name under which the command bridge receives a command of a manifest:
// bare for the program's own, "plugin:<area>|<command>" for a core area,
// "plugin:<key>|<command>" for a platform service.
std::string grant_key(std::string_view manifest_key, std::string_view command);
// The same, written into `out` (its buffer reused).
void write_grant_key(std::string& out, std::string_view manifest_key, std::string_view command);

}  // namespace orvane
