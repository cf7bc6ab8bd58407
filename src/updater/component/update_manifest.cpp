/*
 * Validates decoded JSON into an UpdateManifest and fails on the first problem with a message
 * naming the member. A null member counts as absent throughout. The version comes from "version"
 * or "name" but not both, and an optional pub_date must parse as RFC 3339. Each platforms entry
 * needs an absolute url and a signature; without platforms, the top-level url and signature are
 * both required.
 */
#include "updater/component/update_manifest.hpp"

#include "platform/url/url.hpp"
#include "updater/component/update_version.hpp"

namespace orvane {
namespace {

using Json = nlohmann::json;

// The member, or nullptr when it is absent or null.
const Json* member(const Json& object, const char* key) {
    // A null value counts as absent, so "notes": null equals leaving notes out.
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// Three outcomes: absent or null gives an empty optional, a string gives its value, and any other
// type fails.
Result<std::optional<std::string>> optional_string(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value) return std::optional<std::string>{};
    if (!value->is_string()) return fail(std::string("manifest: \"") + key + "\" is not a string");
    return std::optional<std::string>(value->get<std::string>());
}

// Any URL that Url::parse accepts passes; the result is its re-serialised href, which check and
// download then use as is.
Result<std::string> absolute_url(const std::string& text, const std::string& where) {
    auto url = Url::parse(text);
    if (!url) return fail("manifest: " + where + " is not an absolute URL");
    return url->href();
}

// Both members are type-checked before either is required, so a non-string url is reported ahead
// of a missing signature.
Result<PlatformEntry> platform_entry(const std::string& key, const Json& value) {
    const std::string where = "platform \"" + key + "\"";
    if (!value.is_object()) return fail("manifest: " + where + " is not an object");
    auto url = optional_string(value, "url");
    if (!url) return fail(url.error().message + " in " + where);
    auto signature = optional_string(value, "signature");
    if (!signature) return fail(signature.error().message + " in " + where);
    if (!*url) return fail("manifest: " + where + " has no \"url\"");
    if (!*signature) return fail("manifest: " + where + " has no \"signature\"");
    auto href = absolute_url(**url, "the \"url\" of " + where);
    if (!href) return std::unexpected(href.error());
    return PlatformEntry{std::move(*href), std::move(**signature)};
}

}  // namespace

Result<UpdateManifest> parse_update_manifest(const Json& json) {
    if (!json.is_object()) return fail("manifest: not a JSON object");
    UpdateManifest manifest;

    const Json* version = member(json, "version");
    const Json* name = member(json, "name");
    // Having both fails even when they hold the same text.
    if (version && name) return fail("manifest: both \"version\" and \"name\"");
    if (!version) version = name;
    if (!version) return fail("manifest: no \"version\"");
    if (!version->is_string()) return fail("manifest: the version is not a string");
    // get_ref reads the string in place; the copy below is made only for the error message.
    auto parsed = parse_update_version(version->get_ref<const std::string&>());
    if (!parsed) return fail("manifest: invalid version \"" + version->get<std::string>() + "\"");
    manifest.version = std::move(*parsed);

    auto notes = optional_string(json, "notes");
    if (!notes) return std::unexpected(notes.error());
    manifest.notes = std::move(*notes);

    auto pub_date = optional_string(json, "pub_date");
    if (!pub_date) return std::unexpected(pub_date.error());
    if (*pub_date) {
        manifest.pub_date = parse_rfc3339(**pub_date);
        if (!manifest.pub_date) return fail("manifest: \"pub_date\" is not an RFC 3339 date-time");
    }

    // One bad entry fails the whole manifest, not just that platform.
    if (const Json* platforms = member(json, "platforms")) {
        if (!platforms->is_object()) return fail("manifest: \"platforms\" is not an object");
        std::map<std::string, PlatformEntry> entries;
        for (const auto& [key, value] : platforms->items()) {
            auto entry = platform_entry(key, value);
            if (!entry) return std::unexpected(entry.error());
            entries.emplace(key, std::move(*entry));
        }
        manifest.platforms = std::move(entries);
    }

    // The top-level url is validated even when platforms exists, so an invalid one still fails the
    // manifest.
    auto url = optional_string(json, "url");
    if (!url) return std::unexpected(url.error());
    if (*url) {
        auto href = absolute_url(**url, "\"url\"");
        if (!href) return std::unexpected(href.error());
        manifest.url = std::move(*href);
    }
    auto signature = optional_string(json, "signature");
    if (!signature) return std::unexpected(signature.error());
    manifest.signature = std::move(*signature);

    // Either platforms, or both top-level url and signature, must be present; check relies on
    // this.
    if (!manifest.platforms && (!manifest.url || !manifest.signature)) {
        return fail("manifest: no \"platforms\", and no top-level \"url\" and \"signature\"");
    }
    return manifest;
}

}  // namespace orvane
