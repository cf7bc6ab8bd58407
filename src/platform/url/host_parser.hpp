#pragma once

// The URL Standard's host parser: domains (with IDNA), IPv4 in all its number
// forms, IPv6, opaque hosts. Internal to the URL library.

#include <string>
#include <string_view>

namespace orvane::url_detail {

// Parses input and appends the serialised host to out ("example.com",
// "1.2.3.4", "[::1]", or the percent-encoded opaque host). is_opaque is true
// for non-special URLs. False on failure (out is then unspecified).
bool parse_host(std::string_view input, bool is_opaque, std::string& out);

}  // namespace orvane::url_detail
