#pragma once

#include <string>

namespace orvane {

// The workspace's origin: that of ORVANE_DESKTOP_ORIGIN when it is an http or
// https URL, else the built-in one. Read afresh on every call.
std::string resolve_origin();

}  // namespace orvane
