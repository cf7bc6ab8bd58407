/*
 * Registers global shortcuts through keybinder on X11 displays. `register_shortcut` runs the work
 * on the event loop, and `bind_on_loop` converts the accelerator, checks the display, initialises
 * keybinder once per process, rejects duplicates and binds. Each Binding lives in `bindings_` and
 * is passed to keybinder as callback data, so `on_key` can find its registry and report the
 * original accelerator text. `unbind_all` runs both at exit and in the destructor.
 */
#include "platform/gtk/services/keybinder_hotkey_registry.hpp"

#include <gdk/gdk.h>
#include <keybinder.h>

#include "platform/gtk/services/keybinder_accelerator.hpp"

namespace orvane::gtk {
namespace {

// By type name: gdkx.h would bring Xlib's macros (Status among them).
bool is_x11(GdkDisplay* display) {
    // The type is 0 when the X11 backend has not registered it, and such a display is then not
    // X11.
    GType x11 = g_type_from_name("GdkX11Display");
    return x11 != 0 && G_TYPE_CHECK_INSTANCE_TYPE(display, x11);
}

}  // namespace

struct KeybinderHotkeyRegistry::Binding {
    KeybinderHotkeyRegistry* owner = nullptr;
    std::string accelerator;
    std::string keystring;
};

KeybinderHotkeyRegistry::KeybinderHotkeyRegistry(KeybinderHotkeyRegistrySettings settings)
    : settings_(std::move(settings)) {}

KeybinderHotkeyRegistry::~KeybinderHotkeyRegistry() { unbind_all(); }

Status KeybinderHotkeyRegistry::setup(AppHandle& app) {
    core_ = app.core();
    return ok();
}

void KeybinderHotkeyRegistry::on_exit(AppHandle&) { unbind_all(); }

Status KeybinderHotkeyRegistry::register_shortcut(const std::string& accelerator) {
    auto core = core_.lock();
    if (!core || core->queue().is_loop_thread()) return bind_on_loop(accelerator);
    // X grabs belong to the loop's display connection.
    return core->call_on_loop<void>([this, accelerator]() -> Status { return bind_on_loop(accelerator); });
}

Status KeybinderHotkeyRegistry::bind_on_loop(const std::string& accelerator) {
    auto keystring = keybinder_keystring(accelerator);
    if (!keystring) return std::unexpected(keystring.error());
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return fail("global shortcuts need a display");
    if (!is_x11(display)) return fail("global shortcuts are supported on X11 only");
    // Process-wide: keybinder is initialised once, however many registries exist.
    static bool initialised = false;
    if (!initialised) {
        keybinder_init();
        initialised = true;
    }
    if (!keybinder_supported()) return fail("global shortcuts are not supported here");
    // Duplicates are compared by keystring, so two accelerator texts giving the same keystring
    // collide.
    for (const auto& b : bindings_) {
        if (b->keystring == *keystring) return fail("the shortcut " + accelerator + " is registered already");
    }
    // Each Binding sits in its own unique_ptr, so the address handed to keybinder stays valid when
    // the vector grows.
    auto binding = std::make_unique<Binding>(Binding{this, accelerator, *keystring});
    if (!keybinder_bind(binding->keystring.c_str(), &KeybinderHotkeyRegistry::on_key, binding.get())) {
        return fail("the shortcut " + accelerator + " is taken by another program");
    }
    bindings_.push_back(std::move(binding));
    return ok();
}

void KeybinderHotkeyRegistry::on_key(const char*, void* data) {
    auto* binding = static_cast<Binding*>(data);
    auto* self = binding->owner;
    auto core = self->core_.lock();
    // Presses arriving after the core is gone, or with no handler set, are dropped.
    if (!core || !self->settings_.handler) return;
    AppHandle app(core);
    self->settings_.handler(app, HotkeyPress{binding->accelerator, HotkeyState::Pressed});
}

void KeybinderHotkeyRegistry::unbind_all() {
    // Each binding is released by its keystring and the shared callback.
    for (const auto& b : bindings_) keybinder_unbind(b->keystring.c_str(), &KeybinderHotkeyRegistry::on_key);
    bindings_.clear();
}

}  // namespace orvane::gtk
