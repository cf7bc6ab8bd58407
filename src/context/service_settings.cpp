/*
 * Reads the deep-link and updater settings out of the configuration JSON into typed structures,
 * one reader per service key. read_service_settings calls the deep-link reader before the updater
 * reader and returns the first error it meets, so at most one message is reported.
 */
#include "context/service_settings.hpp"

namespace orvane {

Result<DeepLinkSettings> read_deep_link_settings(const nlohmann::json& value) {
    // "desktop" is checked with contains before it is indexed, because const operator[] of
    // nlohmann::json must not be used with a missing key.
    if (!value.is_object() || !value.contains("desktop") || !value["desktop"].is_object()) {
        return fail("deep-link configuration: expected an object with the key \"desktop\"");
    }
    const auto& desktop = value["desktop"];
    auto schemes = desktop.find("schemes");
    if (schemes == desktop.end() || !schemes->is_array()) {
        return fail("deep-link configuration: expected \"schemes\" to be an array");
    }
    DeepLinkSettings settings;
    for (const auto& s : *schemes) {
        // An empty string is refused as well as a non-string, so ["app", ""] fails on its second
        // entry.
        if (!s.is_string() || s.get_ref<const std::string&>().empty()) {
            return fail("deep-link configuration: every scheme must be a non-empty string");
        }
        settings.schemes.push_back(s.get<std::string>());
    }
    return settings;
}

Result<UpdaterSettings> read_updater_settings(const nlohmann::json& updater) {
    if (!updater.is_object()) return fail("updater configuration: not a JSON object");
    UpdaterSettings config;
    // Unknown keys fail during the loop, so {"endpoints": [], "extra": 1} is reported as
    // unsupported rather than as lacking "pubkey".
    for (const auto& [key, value] : updater.items()) {
        if (key == "endpoints") {
            if (!value.is_array()) return fail("updater configuration: \"endpoints\" is not an array");
            for (const auto& endpoint : value) {
                if (!endpoint.is_string()) return fail("updater configuration: an endpoint is not a string");
                config.endpoints.push_back(endpoint.get<std::string>());
            }
        } else if (key == "pubkey") {
            if (!value.is_string()) return fail("updater configuration: \"pubkey\" is not a string");
            config.pubkey = value.get<std::string>();
        } else {
            return fail("updater configuration: unsupported setting \"" + key + "\"");
        }
    }
    // Presence is checked only after the loop, and an empty "endpoints" array passes.
    if (!updater.contains("endpoints")) return fail("updater configuration: no \"endpoints\"");
    if (!updater.contains("pubkey")) return fail("updater configuration: no \"pubkey\"");
    return config;
}

Result<ServiceSettings> read_service_settings(const nlohmann::json& plugin_config) {
    ServiceSettings settings;
    // A configuration that is not an object, null included, gives empty settings rather than an
    // error.
    if (!plugin_config.is_object()) return settings;
    if (auto it = plugin_config.find("deep-link"); it != plugin_config.end()) {
        auto deep_link = read_deep_link_settings(*it);
        if (!deep_link) return std::unexpected(deep_link.error());
        settings.deep_link = std::move(*deep_link);
    }
    if (auto it = plugin_config.find("updater"); it != plugin_config.end()) {
        auto updater = read_updater_settings(*it);
        if (!updater) return std::unexpected(updater.error());
        settings.updater = std::move(*updater);
    }
    return settings;
}

}  // namespace orvane
