#pragma once

#include <string_view>

namespace orvane {

// The standard reason phrase of an HTTP status, or "" for an unknown code.
std::string_view http_reason_phrase(int status);

}  // namespace orvane
