#pragma once

// JSON from outside (pages, servers, files) parsed with a bound on nesting.
// A value nested deeper than the bound is refused while it is read: the
// library's copy and comparison recurse once per level, so a deep value that
// got in could later overflow the stack of whoever copies it.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace orvane {

// More than any command, manifest or file of ours needs.
inline constexpr std::size_t kMaxJsonDepth = 64;

// The value of `text`, or an error saying whether it is not JSON or nests
// deeper than `max_depth` arrays and objects.
Result<nlohmann::json> parse_bounded_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace orvane
