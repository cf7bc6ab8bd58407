#pragma once

#include <string>

#include "platform/app_shell.hpp"

namespace orvane {

// The user's folders. Added to the builder like the other services and found
// with app.service<KnownFolders>(); it needs no setup of its own.
class KnownFolders : public Service {
public:
    // The user's download folder; an error when none is configured.
    virtual Result<std::string> download_dir() = 0;
};

}  // namespace orvane
