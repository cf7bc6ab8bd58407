#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace orvane::gtk {

// Turns an accelerator written "Control+Shift+Space" (modifiers then one key,
// joined by '+', letters in any case) into keybinder's "<Ctrl><Shift>space".
Result<std::string> keybinder_keystring(std::string_view accelerator);

}  // namespace orvane::gtk
