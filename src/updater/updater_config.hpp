#pragma once

// The update component's section of the application configuration, the JSON
// object under "updater": {"endpoints": [...], "pubkey": "..."}.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace orvane {

struct UpdaterConfig {
    std::vector<std::string> endpoints;  // manifest URLs, asked in order
    std::string pubkey;                  // Base64 of the minisign public-key file
};

// Both keys are required; any other key is refused, since the component
// supports no further setting.
Result<UpdaterConfig> parse_updater_config(const nlohmann::json& updater);

}  // namespace orvane
