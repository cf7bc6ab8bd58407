#pragma once

#include <string_view>

namespace orvane {

// True when `name` can be used as one path component as it is: not empty, not
// "." or "..", at most 255 bytes, and only letters, digits, '.', '-' and '_'.
// The application identifier names our folders, so it must be such a name.
bool is_safe_file_name(std::string_view name);

}  // namespace orvane
