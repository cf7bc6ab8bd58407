#pragma once

#include <functional>
#include <string>

#include "platform/app_shell.hpp"

namespace orvane {

enum class HotkeyState { Pressed, Released };

struct HotkeyPress {
    std::string accelerator;  // as registered, e.g. "Control+Shift+Space"
    HotkeyState state = HotkeyState::Pressed;
};

// Global shortcuts. Presses reach the handler on the event-loop thread.
class HotkeyRegistry : public Service {
public:
    using Handler = std::function<void(AppHandle&, const HotkeyPress&)>;
    // Fails when the combination is taken or global shortcuts are unsupported.
    virtual Status register_shortcut(const std::string& accelerator) = 0;
};

}  // namespace orvane
