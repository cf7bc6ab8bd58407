#pragma once

#include <span>

#include "platform/url/url.hpp"

namespace orvane {

// `url` with `pairs` appended to its query by form encoding, as a browser's
// URLSearchParams.append does.
Url append_query_pairs(const Url& url, std::span<const FormPair> pairs);

}  // namespace orvane
