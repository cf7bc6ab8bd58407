#pragma once

// The tray icon: an identifier, a tooltip, an image, a menu, and the handlers
// of its menu and of the pointer over it. The shell keeps a built icon for the
// life of the process.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/native_menu.hpp"
#include "platform/shell_context.hpp"
#include "platform/shell_window.hpp"

namespace orvane {

enum class PointerButton { left, right, middle };
enum class PointerButtonState { pressed, released };

struct NotifyIconPointer {
    enum class Kind { click, double_click, enter, move, leave };
    Kind kind = Kind::click;
    std::string icon_id;
    PointerButton button = PointerButton::left;            // click, double click
    PointerButtonState state = PointerButtonState::released;  // click
    PhysicalPosition position;
};

using NotifyIconPointerHandler = std::function<void(AppHandle&, const NotifyIconPointer&)>;

struct NotifyIconSpec {
    std::string id;
    std::optional<std::string> tooltip;
    std::optional<Menu> menu;
    // The icon service's default opens the menu on a left click as well.
    bool menu_on_left_click = true;
    std::optional<RgbaImage> image;
    // PNG bytes (read-only data), shown when there is no `image`.
    std::span<const std::uint8_t> image_png;
    // Added to the application-wide menu handlers when the icon is built.
    MenuEventHandler on_menu_event;
    NotifyIconPointerHandler on_pointer_event;

    explicit NotifyIconSpec(std::string id_) : id(std::move(id_)) {}
};

// The backend's icon; lives on the loop thread.
class TrayImpl {
public:
    virtual ~TrayImpl() = default;
};

// Callbacks from a backend icon into the core, on the loop thread.
struct TraySink {
    std::function<void(const MenuActivation&)> menu;
    std::function<void(const NotifyIconPointer&)> pointer;
};

// A handle on a built icon; the shell keeps the icon when it is released.
class NotifyIcon {
public:
    explicit NotifyIcon(std::string id) : id_(std::move(id)) {}
    const std::string& id() const { return id_; }

private:
    std::string id_;
};

}  // namespace orvane
