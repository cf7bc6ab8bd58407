#include "platform/gtk/accelerator_keysym.hpp"

namespace orvane::gtk {

std::string keysym_name(const std::string& key) {
    if (key.size() == 1) {
        switch (key.front()) {
            case '[': return "bracketleft";
            case ']': return "bracketright";
            case '=': return "equal";
            case '-': return "minus";
            case ',': return "comma";
            case '.': return "period";
            case '/': return "slash";
            case ';': return "semicolon";
            case '\'': return "apostrophe";
            case '\\': return "backslash";
            case '`': return "grave";
            default: break;
        }
        const char c = key.front();
        // Letters bind by their lower-case key; Shift is a modifier of its own.
        if (c >= 'A' && c <= 'Z') return std::string(1, static_cast<char>(c - 'A' + 'a'));
        return key;
    }
    if (key == "Space") return "space";
    if (key == "Enter") return "Return";
    if (key == "Plus") return "plus";
    if (key == "Backspace") return "BackSpace";
    if (key == "PageUp") return "Page_Up";
    if (key == "PageDown") return "Page_Down";
    // Tab, Escape, Delete, Insert, Home, End, Up, Down, Left, Right and
    // F1..F24 are the keysyms' own names.
    return key;
}

}  // namespace orvane::gtk
