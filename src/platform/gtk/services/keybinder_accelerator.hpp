#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace orvane::gtk {

// Turns an accelerator as menu items take it (parse_accelerator), e.g.
// "Control+Shift+Space", into keybinder's "<Ctrl><Shift>space".
Result<std::string> keybinder_keystring(std::string_view accelerator);

}  // namespace orvane::gtk
