#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane {

// True when `url` matches one of the scope entries: JSON objects {"url": pattern}
// where '*' stands for any run of characters and every other character for
// itself. Entries of another shape allow nothing.
bool opener_scope_allows(const std::vector<nlohmann::json>& entries, std::string_view url);

// The glob match used above.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace orvane
