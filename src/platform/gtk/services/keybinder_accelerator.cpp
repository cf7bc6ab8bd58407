#include "platform/gtk/services/keybinder_accelerator.hpp"

#include <array>
#include <utility>
#include <vector>

namespace orvane::gtk {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Key names as the X keysym table spells them.
std::string key_name(const std::string& key) {
    if (key.size() == 1 && ((key[0] >= 'a' && key[0] <= 'z') || (key[0] >= '0' && key[0] <= '9'))) return key;
    static const std::array<std::pair<std::string_view, std::string_view>, 21> kNamed{{
        {"space", "space"},       {"enter", "Return"},     {"return", "Return"},       {"tab", "Tab"},
        {"escape", "Escape"},     {"esc", "Escape"},       {"backspace", "BackSpace"}, {"delete", "Delete"},
        {"insert", "Insert"},     {"home", "Home"},        {"end", "End"},             {"pageup", "Page_Up"},
        {"pagedown", "Page_Down"}, {"up", "Up"},           {"down", "Down"},           {"left", "Left"},
        {"right", "Right"},       {"arrowup", "Up"},       {"arrowdown", "Down"},      {"arrowleft", "Left"},
        {"arrowright", "Right"},
    }};
    for (const auto& [name, keysym] : kNamed) {
        if (key == name) return std::string(keysym);
    }
    if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f') {
        int n = 0;
        for (std::size_t i = 1; i < key.size(); ++i) {
            if (key[i] < '0' || key[i] > '9') return {};
            n = n * 10 + (key[i] - '0');
        }
        if (key[1] != '0' && n >= 1 && n <= 24) return "F" + std::to_string(n);
    }
    return {};
}

}  // namespace

Result<std::string> keybinder_keystring(std::string_view accelerator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t plus = accelerator.find('+', start);
        parts.push_back(lower(accelerator.substr(start, plus == std::string_view::npos ? plus : plus - start)));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    bool ctrl = false, shift = false, alt = false, super = false;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const auto& m = parts[i];
        if (m == "control" || m == "ctrl" || m == "cmdorctrl" || m == "commandorcontrol") {
            ctrl = true;
        } else if (m == "shift") {
            shift = true;
        } else if (m == "alt" || m == "option") {
            alt = true;
        } else if (m == "super" || m == "meta" || m == "cmd" || m == "command") {
            super = true;
        } else {
            return fail("unknown modifier in the shortcut " + std::string(accelerator));
        }
    }
    std::string key = key_name(parts.back());
    if (key.empty()) return fail("unknown key in the shortcut " + std::string(accelerator));
    std::string out;
    if (ctrl) out += "<Ctrl>";
    if (shift) out += "<Shift>";
    if (alt) out += "<Alt>";
    if (super) out += "<Super>";
    return out + key;
}

}  // namespace orvane::gtk
