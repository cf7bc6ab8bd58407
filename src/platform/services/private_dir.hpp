#pragma once

#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/error.hpp"

namespace orvane {

// The folder that holds the single-instance socket: <XDG_RUNTIME_DIR>/<identifier>
// when XDG_RUNTIME_DIR names an existing absolute folder, else
// /tmp/<identifier>-<uid>. `xdg_runtime_dir` may be null.
Result<std::string> instance_socket_dir(const char* xdg_runtime_dir, uid_t uid, std::string_view identifier);

// Creates `path` (its parent must exist) as a folder that only we can enter,
// or checks that the one already there is such a folder: a real folder, not a
// link, owned by the effective user, with mode 0700. The error names the
// folder, what is wrong with it and what to do.
Status ensure_private_dir(const std::string& path);

}  // namespace orvane
