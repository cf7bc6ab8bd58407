#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/services/hotkey_registry.hpp"

namespace orvane::gtk {

struct KeybinderHotkeyRegistrySettings {
    // Gets every press of every registered shortcut.
    HotkeyRegistry::Handler handler;
};

// Global shortcuts grabbed on the X11 root window through keybinder. Elsewhere
// (Wayland, no display) registration fails and the program goes on without.
class KeybinderHotkeyRegistry : public HotkeyRegistry {
public:
    explicit KeybinderHotkeyRegistry(KeybinderHotkeyRegistrySettings settings);
    ~KeybinderHotkeyRegistry() override;

    Status setup(AppHandle& app) override;
    void on_exit(AppHandle& app) override;
    Status register_shortcut(const std::string& accelerator) override;

private:
    struct Binding;
    Status bind_on_loop(const std::string& accelerator);
    void unbind_all();
    static void on_key(const char* keystring, void* data);

    KeybinderHotkeyRegistrySettings settings_;
    std::weak_ptr<AppCore> core_;
    std::vector<std::unique_ptr<Binding>> bindings_;
};

}  // namespace orvane::gtk
