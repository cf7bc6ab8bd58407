#pragma once

// How one update check ended; it decides what the user is told.

#include <string>
#include <variant>

namespace orvane {

struct UpdateCheckFailed {
    std::string message;  // the error's display text; never shown or logged
};
struct UpdateUpToDate {};
struct UpdateReady {
    std::string version;  // the version now pending
};

using UpdateCheckOutcome = std::variant<UpdateCheckFailed, UpdateUpToDate, UpdateReady>;

}  // namespace orvane
