#pragma once

#include <optional>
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
    // A second launch's argument list, program path first. Emits the event
    // when the list is exactly the program path and one link of a configured
    // scheme; otherwise does nothing. On the event loop.
    virtual void receive_second_launch(AppHandle& app, const std::vector<std::string>& args) = 0;
};

// The link that `args` carries by the rule above, serialised; nullopt when none.
std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes);

}  // namespace orvane
