#pragma once

#include <string>

namespace orvane::gtk {

// The X keysym name of an accelerator's key (Accelerator::key), as GDK and
// keybinder read it: "Space" is "space", "[" is "bracketleft".
std::string keysym_name(const std::string& key);

}  // namespace orvane::gtk
