#pragma once

#include <string>
#include <string_view>

namespace orvane {

// The page-store key of a local-page request: `path_and_query` (what follows
// the local origin) is cut at its first "?" or "#", percent-decoded and rooted;
// an empty path stands for "/index.html". The query never reaches the key.
std::string local_page_key(std::string_view path_and_query);

}  // namespace orvane
