#pragma once

// The one reader of the configuration's service settings (AppConfig's
// plugin_config): {"deep-link": {"desktop": {"schemes": [...]}},
//  "updater": {"endpoints": [...], "pubkey": "..."}}.

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/service_settings.hpp"

namespace orvane {

// A service key that is missing gives no settings for that service; a value
// of another shape is an error. "updater" needs both of its keys and takes no
// other, since the component supports no further setting.
Result<ServiceSettings> read_service_settings(const nlohmann::json& plugin_config);

// The parts, one per service key.
Result<DeepLinkSettings> read_deep_link_settings(const nlohmann::json& deep_link);
Result<UpdaterSettings> read_updater_settings(const nlohmann::json& updater);

}  // namespace orvane
