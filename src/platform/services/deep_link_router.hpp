#pragma once

#include <string>
#include <vector>

#include "platform/app_shell.hpp"

namespace orvane {

// Delivers the URLs of the configured scheme that reach the program as a
// second launch's only argument, as the application event "deep-link://new-url"
// (payload: a JSON array of one URL).
class DeepLinkRouter : public Service {
public:
    static constexpr const char* kEvent = "deep-link://new-url";
    virtual const std::vector<std::string>& schemes() const = 0;
};

}  // namespace orvane
