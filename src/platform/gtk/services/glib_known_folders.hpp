#pragma once

#include "platform/services/known_folders.hpp"

namespace orvane::gtk {

// The user's folders as the XDG user-dirs configuration names them.
class GlibKnownFolders : public KnownFolders {
public:
    Status setup(AppHandle&) override { return ok(); }
    Result<std::string> download_dir() override;
};

}  // namespace orvane::gtk
