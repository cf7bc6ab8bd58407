#pragma once

// Which addresses are our local pages: exactly the local origin
// ("shell://localhost"), with no port, no user information and no other host,
// then nothing, a path, a query or a fragment. The page server and the
// command bridge both decide with this one rule, on the address as the
// engine gives it.

#include <optional>
#include <string_view>

namespace orvane {

// What follows the local origin in `url` ("", "/index.html?x=1", "#top"), or
// nullopt when `url` is not a local page's address.
std::optional<std::string_view> local_page_target(std::string_view url);

inline bool is_local_page_url(std::string_view url) { return local_page_target(url).has_value(); }

}  // namespace orvane
