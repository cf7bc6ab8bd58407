/*
 * Turns the compiled-in constant manifest rows into owning maps. It also holds two naming rules
 * the grant table relies on: how a permission reference splits into manifest key and identifier,
 * and how a manifest's command becomes the grant key the bridge receives.
 */
#include "grants/permission_manifest.hpp"

#include "grants/permission_manifest_data.hpp"

namespace orvane {

namespace {

std::vector<std::string> to_strings(std::span<const std::string_view> items) {
    return {items.begin(), items.end()};
}

// Keeps an absent scope apart from a present but empty one, because the grant table extends a
// global scope only for a present one. Each text is parsed by nlohmann::json, which throws on
// invalid JSON.
std::optional<std::vector<nlohmann::json>> to_scope(bool present, std::span<const std::string_view> texts) {
    if (!present) return std::nullopt;
    std::vector<nlohmann::json> entries;
    entries.reserve(texts.size());
    for (auto text : texts) entries.push_back(nlohmann::json::parse(text));
    return entries;
}

}  // namespace

PermissionManifestTable build_permission_manifests() {
    PermissionManifestTable table;
    for (const CompiledManifest& compiled : compiled_manifests()) {
        PermissionManifest manifest;
        if (compiled.has_default_set) {
            manifest.default_set =
                PermissionSet{std::string(kDefaultSetIdentifier), to_strings(compiled.default_members)};
        }
        // The compiled rows are already in identifier order: append at the end.
        for (const CompiledPermission& p : compiled.permissions) {
            // With rows in order, the end hint places each row; a repeated identifier replaces the
            // earlier row.
            manifest.permissions.insert_or_assign(
                manifest.permissions.end(), std::string(p.identifier),
                Permission{std::string(p.identifier), to_strings(p.allowed_commands), to_strings(p.denied_commands),
                           to_scope(p.has_scope_allow, p.scope_allow), to_scope(p.has_scope_deny, p.scope_deny)});
        }
        table.insert_or_assign(table.end(), std::string(compiled.key), std::move(manifest));
    }
    return table;
}

PermissionReference parse_permission_reference(std::string_view reference, std::string_view bare_key) {
    // "core:window:allow-close" gives "core:window" and "allow-close". The views point into
    // `reference` or `bare_key`, which must outlive them.
    const auto colon = reference.rfind(':');
    if (colon == std::string_view::npos) return {bare_key, reference};
    return {reference.substr(0, colon), reference.substr(colon + 1)};
}

std::string grant_key(std::string_view manifest_key, std::string_view command) {
    std::string key;
    write_grant_key(key, manifest_key, command);
    return key;
}

void write_grant_key(std::string& out, std::string_view manifest_key, std::string_view command) {
    out.clear();
    if (manifest_key == kAppManifestKey) {
        out.append(command);
        return;
    }
    constexpr std::string_view core_prefix = "core:";
    // ("core:window", "close") gives "plugin:window|close", and ("fs", "read") gives
    // "plugin:fs|read".
    std::string_view area = manifest_key;
    if (area.starts_with(core_prefix)) area.remove_prefix(core_prefix.size());
    out.append("plugin:").append(area).append("|").append(command);
}

}  // namespace orvane
