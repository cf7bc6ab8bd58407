#pragma once

#include <string>
#include <vector>

#include "platform/services/deep_link_router.hpp"

namespace orvane {

// The deep-link router that takes its schemes from the context's deep-link
// settings (none without them).
class ConfiguredDeepLinkRouter : public DeepLinkRouter {
public:
    Status setup(AppHandle& app) override;
    const std::vector<std::string>& schemes() const override { return schemes_; }
    void receive_second_launch(AppHandle& app, const std::vector<std::string>& args) override;

private:
    std::vector<std::string> schemes_;
};

}  // namespace orvane
