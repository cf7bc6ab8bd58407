#pragma once

// The settings that the compiled-in configuration gives the platform's
// services, typed. The context reads the configuration's JSON once
// (context/service_settings.hpp); the services take these.

#include <optional>
#include <string>
#include <vector>

namespace orvane {

// "deep-link": the URL schemes whose links a second launch hands over.
struct DeepLinkSettings {
    std::vector<std::string> schemes;
    friend bool operator==(const DeepLinkSettings&, const DeepLinkSettings&) = default;
};

// "updater": the manifest addresses, asked in order, and the Base64 of the
// minisign public-key file.
struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;
    friend bool operator==(const UpdaterSettings&, const UpdaterSettings&) = default;
};

// A service without settings in the configuration gets none.
struct ServiceSettings {
    std::optional<DeepLinkSettings> deep_link;
    std::optional<UpdaterSettings> updater;
};

}  // namespace orvane
