#pragma once

// What a restart asks of the installed program before it runs it: the checks
// of a real start that need no display and write nothing, answered with the
// program's exit status.

#include <string>

#include "platform/error.hpp"

namespace orvane {

// The option that asks the installed program for them.
inline constexpr const char* kCheckStartOption = "--check-start";

// Whether the shared object `file` (a path, or a name looked up as the dynamic
// loader does, run path included) loads and defines `entry`. Loaded lazily
// and locally: no function of it is resolved and none of its symbols can be
// seen by what loads next. It stays loaded.
Status check_module_loads(const std::string& file, const char* entry);

}  // namespace orvane
