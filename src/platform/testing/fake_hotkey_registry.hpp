#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/services/hotkey_registry.hpp"

namespace orvane::testing {

// Records registrations (or fails them with `failure`); a test presses a
// registered shortcut with `press`, on the loop thread.
class FakeHotkeyRegistry : public HotkeyRegistry {
public:
    explicit FakeHotkeyRegistry(Handler handler) : handler_(std::move(handler)) {}

    Status setup(AppHandle&) override { return ok(); }
    Status register_shortcut(const std::string& accelerator) override {
        if (failure) return fail(*failure);
        registered.push_back(accelerator);
        return ok();
    }

    // False when `accelerator` was never registered (nothing happens then).
    bool press(AppHandle& app, const std::string& accelerator, HotkeyState state = HotkeyState::Pressed) const {
        if (std::find(registered.begin(), registered.end(), accelerator) == registered.end()) return false;
        if (handler_) handler_(app, HotkeyPress{accelerator, state});
        return true;
    }

    std::vector<std::string> registered;
    std::optional<std::string> failure;

private:
    Handler handler_;
};

}  // namespace orvane::testing
