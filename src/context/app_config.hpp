#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane {

// The compiled-in configuration that the shell is built from.
struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;  // reverse-domain form
    std::string csp;         // policy of the local pages, before the per-page additions
    std::vector<std::string> capabilities;  // identifiers of the enabled capabilities, in order
    std::filesystem::path frontend_dist;    // where the build takes the local pages from
    std::vector<std::string> bundle_icons;
    nlohmann::json plugin_config;  // settings by service key: "deep-link", "updater"
};

}  // namespace orvane
