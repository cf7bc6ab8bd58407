/*
 * Builds the grant table by resolving each capability's permission references against the
 * manifests. For each capability a resolver parses its label patterns and page contexts once, then
 * follows each reference, expanding default sets recursively. It appends one grant per context
 * under the grant key of each allowed or denied command; a permission without commands extends its
 * manifest's global scope instead. Any unparsable pattern or unresolved reference throws
 * std::runtime_error, so no partial table is returned.
 */
#include "grants/grant_table.hpp"

#include <stdexcept>

namespace orvane {

namespace {

// Sets nest through their members; deeper than this can only be a cycle.
constexpr int kMaxSetDepth = 8;

[[noreturn]] void build_fault(std::string_view message) {
    std::string text = "grant table: ";
    text.append(message);
    throw std::runtime_error(text);
}

[[noreturn]] void reference_fault(std::string_view reference, std::string_view what) {
    std::string text = "reference \"";
    text.append(reference).append("\": ").append(what);
    build_fault(text);
}

std::string expand_origin(std::string_view pattern, std::string_view origin) {
    std::string out;
    std::size_t from = 0;
    for (auto at = pattern.find(kBuiltinOriginPlaceholder); at != std::string_view::npos;
         at = pattern.find(kBuiltinOriginPlaceholder, from)) {
        out.append(pattern.substr(from, at - from)).append(origin);
        from = at + kBuiltinOriginPlaceholder.size();
    }
    out.append(pattern.substr(from));
    return out;
}

// Throws on the first label pattern that does not parse, with that pattern's own error message.
std::vector<LabelPattern> parse_labels(const std::vector<std::string>& texts) {
    std::vector<LabelPattern> patterns;
    patterns.reserve(texts.size());
    for (const auto& text : texts) {
        auto pattern = LabelPattern::parse(text);
        if (!pattern) build_fault(pattern.error().message);
        patterns.push_back(std::move(*pattern));
    }
    return patterns;
}

// Adds the grants of one capability, reference by reference.
class CapabilityResolver {
public:
    CapabilityResolver(const PermissionManifestTable& manifests, GrantTable& table, const Capability& capability,
                       std::string_view builtin_origin)
        : manifests_(manifests),
          table_(table),
          windows_(parse_labels(capability.windows)),
          webviews_(parse_labels(capability.webviews)) {
        // There is one context per page kind covered: one for local pages and one per remote
        // pattern, each shared by all of this capability's grants. With neither, its commands get
        // no grants.
        if (capability.local) contexts_.push_back(GrantContext{});
        for (const auto& text : capability.remote_urls) {
            auto pattern = UrlPattern::parse(expand_origin(text, builtin_origin));
            if (!pattern) build_fault("capability " + capability.id + ": " + pattern.error().message);
            contexts_.push_back(GrantContext{std::make_shared<const UrlPattern>(std::move(*pattern))});
        }
    }

    void resolve(std::string_view reference, std::string_view bare_key, int depth = 0) {
        // "core:window:default" splits into key "core:window" and identifier "default"; a
        // reference without ':' falls to `bare_key`.
        const auto [key, identifier] = parse_permission_reference(reference, bare_key);
        const auto manifest = manifests_.find(key);
        if (manifest == manifests_.end()) reference_fault(reference, "names no manifest");
        if (identifier == kDefaultSetIdentifier) {
            if (!manifest->second.default_set)
                reference_fault(reference, "the manifest has no default set");
            // Depth counts nested default sets; at depth 8 the next expansion faults, which stops
            // a set that reaches itself.
            if (depth >= kMaxSetDepth) reference_fault(reference, "sets nest too deep");
            // Bare members belong to the set's own manifest.
            for (const auto& member : manifest->second.default_set->members) resolve(member, manifest->first, depth + 1);
            return;
        }
        const auto permission = manifest->second.permissions.find(identifier);
        if (permission == manifest->second.permissions.end())
            reference_fault(reference, "names no permission");
        add(manifest->first, permission->second);
    }

private:
    // Commands and scope are exclusive: a permission that names any command adds no scope. Only
    // one with no command but an allow or deny scope extends the manifest's global scope, which is
    // created on first use. A permission referenced twice adds its grants or entries twice.
    void add(std::string_view manifest_key, const Permission& permission) {
        for (const auto& command : permission.allowed_commands) add_grants(table_.allowed, manifest_key, command);
        for (const auto& command : permission.denied_commands) add_grants(table_.denied, manifest_key, command);
        if (!permission.allowed_commands.empty() || !permission.denied_commands.empty()) return;
        if (!permission.scope_allow && !permission.scope_deny) return;
        auto& scope = table_.global_scopes.try_emplace(std::string(manifest_key)).first->second;
        if (permission.scope_allow)
            scope.allowed.insert(scope.allowed.end(), permission.scope_allow->begin(), permission.scope_allow->end());
        if (permission.scope_deny)
            scope.denied.insert(scope.denied.end(), permission.scope_deny->begin(), permission.scope_deny->end());
    }

    void add_grants(CommandGrants& grants, std::string_view manifest_key, std::string_view command) {
        write_grant_key(key_, manifest_key, command);
        // The hinted insert builds a new key string only for a new command. The key is created
        // even when there are no contexts, leaving an empty list.
        auto it = grants.lower_bound(key_);
        if (it == grants.end() || it->first != key_) it = grants.emplace_hint(it, key_, std::vector<CommandGrant>{});
        auto& list = it->second;
        // Each grant copies the label patterns, and its scope stays empty, so this builder never
        // fills command_scopes.
        for (const auto& context : contexts_) list.push_back(CommandGrant{context, windows_, webviews_, std::nullopt});
    }

    const PermissionManifestTable& manifests_;
    GrantTable& table_;
    std::vector<LabelPattern> windows_;
    std::vector<LabelPattern> webviews_;
    std::vector<GrantContext> contexts_;
    std::string key_;  // reused: most commands are already in the table
};

}  // namespace

GrantTable build_grant_table(const PermissionManifestTable& manifests, std::string_view builtin_origin) {
    // The vector outlives the other overload's call, as the span over it requires.
    const auto capabilities = compiled_capabilities();
    return build_grant_table(manifests, capabilities, builtin_origin);
}

GrantTable build_grant_table(const PermissionManifestTable& manifests, std::span<const Capability> capabilities,
                             std::string_view builtin_origin) {
    GrantTable table;
    // One resolver per capability, all writing into the same table, so each command's grants
    // follow capability order.
    for (const Capability& capability : capabilities) {
        CapabilityResolver resolver(manifests, table, capability, builtin_origin);
        // A bare reference in a capability names the program's own manifest.
        for (const auto& reference : capability.permissions) resolver.resolve(reference, kAppManifestKey);
    }
    return table;
}

}  // namespace orvane
