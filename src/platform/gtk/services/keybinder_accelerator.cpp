/*
 * Converts an accelerator text into keybinder's form: the modifier tags come in the fixed order
 * Ctrl, Shift, Alt, Super, followed by the key's keysym name, and parse errors pass through
 * unchanged.
 */
#include "platform/gtk/services/keybinder_accelerator.hpp"

#include "platform/gtk/accelerator_keysym.hpp"
#include "platform/native_menu.hpp"

namespace orvane::gtk {

Result<std::string> keybinder_keystring(std::string_view text) {
    auto accelerator = parse_accelerator(text);
    if (!accelerator) return std::unexpected(accelerator.error());
    std::string out;
    if (accelerator->control) out += "<Ctrl>";
    if (accelerator->shift) out += "<Shift>";
    if (accelerator->alt) out += "<Alt>";
    if (accelerator->super) out += "<Super>";
    return out + keysym_name(accelerator->key);
}

}  // namespace orvane::gtk
