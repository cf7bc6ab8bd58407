#pragma once

#include <string>

#include "platform/app_shell.hpp"

namespace orvane {

// The user's folders. Not registered with the builder: a plain service the
// shell always has (look it up with app.service<KnownFolders>()).
class KnownFolders : public Service {
public:
    // The user's download folder; an error when none is configured.
    virtual Result<std::string> download_dir() = 0;
};

}  // namespace orvane
