#pragma once

// A command line written as one text (a build setting) split into its
// arguments without a shell: words separated by blanks, with '…' and "…"
// quoting and backslash escapes, and nothing expanded.

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace orvane {

// Fails for an unterminated quote, a trailing backslash and a line with no word.
Result<std::vector<std::string>> split_command_line(std::string_view line);

}  // namespace orvane
