#pragma once

// Punycode (RFC 3492) for IDNA labels, in O(n log n) so that a huge label
// cannot make the parser quadratic. Internal to the URL library.

#include <string>
#include <string_view>

namespace orvane::url_detail {

// Appends the Punycode form of label (without "xn--") to out. False on
// overflow of the 32-bit arithmetic the RFC prescribes.
bool punycode_encode(std::u32string_view label, std::string& out);

// Decodes a Punycode string (the part after "xn--"). False when it is not
// valid Punycode.
bool punycode_decode(std::string_view input, std::u32string& out);

}  // namespace orvane::url_detail
