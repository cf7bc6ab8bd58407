#pragma once

// UTS #46 ToASCII with the flags the URL Standard uses (CheckHyphens=false,
// CheckBidi=true, CheckJoiners=true, UseSTD3ASCIIRules=false,
// Transitional_Processing=false, VerifyDnsLength=false). Internal to the URL
// library.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::url_detail {

// domain is UTF-8 (invalid UTF-8 fails, as its U+FFFD would be disallowed).
// The result is lower-case ASCII; std::nullopt on any UTS #46 error.
// The URL Standard's checks on the result (empty, forbidden domain code
// points) are the caller's.
std::optional<std::string> uts46_to_ascii(std::string_view domain);

}  // namespace orvane::url_detail
