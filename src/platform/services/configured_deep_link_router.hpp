#pragma once

#include <string>
#include <vector>

#include "platform/services/deep_link_router.hpp"

namespace orvane {

// The deep-link router that takes its schemes from the configuration:
// plugin_config["deep-link"]["desktop"]["schemes"], an array of strings.
class ConfiguredDeepLinkRouter : public DeepLinkRouter {
public:
    Status setup(AppHandle& app) override;
    const std::vector<std::string>& schemes() const override { return schemes_; }
    void receive_second_launch(AppHandle& app, const std::vector<std::string>& args) override;

private:
    std::vector<std::string> schemes_;
};

// The schemes of a "deep-link" configuration value. No value: none; a value
// of another shape: an error.
Result<std::vector<std::string>> deep_link_schemes(const nlohmann::json& plugin_config);

}  // namespace orvane
