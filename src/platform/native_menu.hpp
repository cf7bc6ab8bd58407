#pragma once

// Native menus: items with an identifier, the menu system's own predefined
// items, separators and submenus. The application menu and a tray icon's menu
// are both made of these; an activation of an identified item reaches every
// application-wide menu handler on the event-loop thread.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.hpp"

namespace orvane {

class AppCore;
class AppHandle;

// A key combination, e.g. "CmdOrCtrl+Shift+H". CmdOrCtrl is Control here.
struct Accelerator {
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
    // One letter (upper case), one digit, one of [ ] = - , . / ; ' \ `, or a
    // named key: Space, Enter, Tab, Escape, Backspace, Delete, Insert, Home,
    // End, PageUp, PageDown, Up, Down, Left, Right, Plus, F1..F24.
    std::string key;

    // "Control+Shift+H": modifiers in a fixed order, then the key.
    std::string text() const;
    bool operator==(const Accelerator&) const = default;
};

// Modifiers (CmdOrCtrl, CommandOrControl, Ctrl, Control; Shift; Alt, Option;
// Super, Meta, Cmd, Command), each at most once, then the key, joined by '+',
// names in any case. Menu items and the global shortcut both take this form.
Result<Accelerator> parse_accelerator(std::string_view text);

// The menu system's own actions.
enum class PredefinedAction { undo, redo, cut, copy, paste, select_all, fullscreen, minimize, maximize, close_window };

std::string_view predefined_action_name(PredefinedAction action);

struct MenuItemRecord;

// A handle of an item with an identifier. Copies refer to the same item;
// releasing a handle leaves the item in its menu.
class MenuItem {
public:
    // Fails on an empty identifier or an accelerator that does not parse.
    static Result<MenuItem> create(const AppHandle& app, std::string id, std::string text, bool enabled,
                                   std::optional<std::string> accelerator = std::nullopt);

    const std::string& id() const;
    std::string text() const;
    bool enabled() const;
    const std::optional<Accelerator>& accelerator() const;

    // From any thread: the change is carried to the event loop and this waits
    // for it there (inline on the loop). Fails when the loop has ended or
    // dropped the change; the item then keeps its text.
    Status set_text(std::string text) const;

    // For backends, on the loop thread: called with every new text.
    void on_text_changed(std::function<void(const std::string&)> listener) const;

    const std::shared_ptr<MenuItemRecord>& record() const { return record_; }
    bool same_item(const MenuItem& other) const { return record_ == other.record_; }

    explicit MenuItem(std::shared_ptr<MenuItemRecord> record) : record_(std::move(record)) {}

private:
    std::shared_ptr<MenuItemRecord> record_;
};

struct MenuItemRecord {
    std::weak_ptr<AppCore> core;
    std::string id;
    bool enabled = true;
    std::optional<Accelerator> accelerator;

    mutable std::mutex mutex;
    std::string text;  // under `mutex`
    // Loop thread only.
    std::vector<std::function<void(const std::string&)>> listeners;
};

struct PredefinedMenuItem {
    PredefinedAction action = PredefinedAction::undo;
    std::string text;

    static Result<PredefinedMenuItem> create(const AppHandle& app, PredefinedAction action, std::string text);
};

struct MenuSeparator {};

struct MenuEntry;

struct Submenu {
    std::string text;
    bool enabled = true;
    std::vector<MenuEntry> items;

    static Result<Submenu> create(const AppHandle& app, std::string text, bool enabled, std::vector<MenuEntry> items);
};

struct MenuEntry {
    std::variant<MenuSeparator, MenuItem, PredefinedMenuItem, Submenu> value;

    template <class T>
    MenuEntry(T entry) : value(std::move(entry)) {}  // NOLINT: entries convert implicitly
};

struct Menu {
    std::vector<MenuEntry> items;

    // Fails when two items of the tree share an identifier.
    static Result<Menu> create(const AppHandle& app, std::vector<MenuEntry> items);

    // The identified item `id` anywhere in the tree.
    std::optional<MenuItem> find(std::string_view id) const;
};

// An activation of an identified item, from the application menu or a tray menu.
struct MenuActivation {
    std::string id;
};

using MenuEventHandler = std::function<void(AppHandle&, const MenuActivation&)>;

// One line per entry, nested entries indented by two spaces:
//   submenu "Édition" enabled
//   predefined copy "Copier"
//   separator
//   item view-reload "Recharger la page" enabled Control+R
// Texts are the items' current texts.
std::string menu_outline(const std::vector<MenuEntry>& items);

}  // namespace orvane
