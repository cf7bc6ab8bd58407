#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace orvane {

// Checks that a local page can be served under its policy: exactly one inline
// script, with no attributes and no carriage return in its text, and exactly
// one style element whose nonce attribute is `style_nonce_placeholder`.
// Gives the script's text exactly as stored, between its tags.
Result<std::string> checked_inline_script(std::string_view html, std::string_view style_nonce_placeholder);

}  // namespace orvane
