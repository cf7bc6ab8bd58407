/*
 * Reads the "updater" JSON object into an UpdaterConfig. Each key's type is checked inside the
 * loop, and the first bad type or unknown key fails at once. Presence of both keys is checked only
 * afterwards. An empty "endpoints" array passes here.
 */
#include "updater/updater_config.hpp"

namespace orvane {

Result<UpdaterConfig> parse_updater_config(const nlohmann::json& updater) {
    if (!updater.is_object()) return fail("updater configuration: not a JSON object");
    UpdaterConfig config;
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
    // This runs after the loop, so a mistyped or unknown key is reported before a missing one.
    if (!updater.contains("endpoints")) return fail("updater configuration: no \"endpoints\"");
    if (!updater.contains("pubkey")) return fail("updater configuration: no \"pubkey\"");
    return config;
}

}  // namespace orvane
