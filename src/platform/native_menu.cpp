/*
 * Parses accelerator strings into modifier flags and canonical key names, builds menu entries and
 * menus, and writes an entry tree out as indented text. parse_accelerator splits the text on '+',
 * reads every token but the last as a modifier and hands the last to canonical_key;
 * Accelerator::text writes the result back in a fixed order. Handles of one menu item share a
 * record: set_text writes its text on the loop thread under the record's mutex, which text() also
 * takes, and then tells the backends' listeners.
 */
#include "platform/native_menu.hpp"

#include <array>
#include <set>
#include <utility>

#include "platform/app_shell.hpp"

namespace orvane {
namespace {

// Only ASCII a–z change; every other byte, including those of UTF-8 sequences, passes through as
// it is.
std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// The key's canonical name, or nothing when it is not one we know.
std::optional<std::string> canonical_key(std::string_view token) {
    // A single character is a letter (returned upper case, so 'h' gives "H"), a digit or one of
    // the listed marks; '+' never reaches here because the caller splits on it, which is why Plus
    // is a named key.
    if (token.size() == 1) {
        const char c = token.front();
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return upper_ascii(token);
        if (c >= '0' && c <= '9') return std::string(token);
        if (std::string_view("[]=-,./;'\\`").find(c) != std::string_view::npos) return std::string(token);
        return std::nullopt;
    }
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kNamed{{
        {"SPACE", "Space"},      {"ENTER", "Enter"},       {"RETURN", "Enter"},
        {"TAB", "Tab"},          {"ESCAPE", "Escape"},     {"ESC", "Escape"},
        {"BACKSPACE", "Backspace"}, {"DELETE", "Delete"},  {"INSERT", "Insert"},
        {"HOME", "Home"},        {"END", "End"},           {"PAGEUP", "PageUp"},
        {"PAGEDOWN", "PageDown"}, {"UP", "Up"},            {"DOWN", "Down"},
        {"LEFT", "Left"},        {"RIGHT", "Right"},       {"ARROWUP", "Up"},
        {"ARROWDOWN", "Down"},   {"ARROWLEFT", "Left"},    {"ARROWRIGHT", "Right"},
        {"PLUS", "Plus"},
    }};
    // Named keys match in any case and aliases collapse: "return" and "Enter" both give "Enter",
    // and "ArrowUp" gives "Up".
    const std::string upper = upper_ascii(token);
    for (const auto& [name, canonical] : kNamed) {
        if (upper == name) return std::string(canonical);
    }
    // Function keys: "f12" gives "F12", while "F0", "F01" (leading zero) and "F25" (past 24) are
    // refused, and a non-digit as in "FX" refuses at once. A lone "F" never gets here, since it is
    // a one-letter key.
    if (upper.size() >= 2 && upper.size() <= 3 && upper.front() == 'F') {
        int n = 0;
        for (char c : upper.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + (c - '0');
        }
        if (upper[1] != '0' && n >= 1 && n <= 24) return "F" + std::to_string(n);
    }
    return std::nullopt;
}

void outline_into(std::string& out, const std::vector<MenuEntry>& items, int depth) {
    // Two spaces per level; submenus recurse with depth + 1.
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    for (const auto& entry : items) {
        out += indent;
        if (std::holds_alternative<MenuSeparator>(entry.value)) {
            out += "separator\n";
        } else if (const auto* item = std::get_if<MenuItem>(&entry.value)) {
            out += "item " + item->id() + " \"" + item->text() + "\" " + (item->enabled() ? "enabled" : "disabled");
            // The accelerator appears in its canonical form from Accelerator::text, e.g.
            // Control+R.
            if (item->accelerator()) out += " " + item->accelerator()->text();
            out += "\n";
        } else if (const auto* predefined = std::get_if<PredefinedMenuItem>(&entry.value)) {
            out += "predefined " + std::string(predefined_action_name(predefined->action)) + " \"" + predefined->text +
                   "\"\n";
        } else if (const auto* submenu = std::get_if<Submenu>(&entry.value)) {
            out += "submenu \"" + submenu->text + "\" " + (submenu->enabled ? "enabled" : "disabled") + "\n";
            outline_into(out, submenu->items, depth + 1);
        }
    }
}

// False when an identifier is met twice.
bool collect_ids(const std::vector<MenuEntry>& items, std::set<std::string>& seen) {
    // Only identified items carry ids: separators and predefined items are skipped, and submenus
    // recurse into the same set, so a clash between a top-level item and one nested deeper is
    // found. The walk stops at the first clash.
    for (const auto& entry : items) {
        if (const auto* item = std::get_if<MenuItem>(&entry.value)) {
            if (!seen.insert(item->id()).second) return false;
        } else if (const auto* submenu = std::get_if<Submenu>(&entry.value)) {
            if (!collect_ids(submenu->items, seen)) return false;
        }
    }
    return true;
}

std::optional<MenuItem> find_in(const std::vector<MenuEntry>& items, std::string_view id) {
    for (const auto& entry : items) {
        if (const auto* item = std::get_if<MenuItem>(&entry.value)) {
            // Depth-first in menu order, so the first match wins; a menu built by Menu::create
            // holds at most one. The returned handle shares the item's record.
            if (item->id() == id) return *item;
        } else if (const auto* submenu = std::get_if<Submenu>(&entry.value)) {
            if (auto found = find_in(submenu->items, id)) return found;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string Accelerator::text() const {
    std::string out;
    // Fixed order whatever the input's order: "shift+ctrl+a" prints as "Control+Shift+A".
    if (control) out += "Control+";
    if (shift) out += "Shift+";
    if (alt) out += "Alt+";
    if (super) out += "Super+";
    return out + key;
}

Result<Accelerator> parse_accelerator(std::string_view text) {
    Accelerator accelerator;
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    // Splits on every '+' and keeps empty pieces: "Ctrl+" yields "Ctrl" and an empty key, and an
    // empty text yields one empty token; canonical_key refuses an empty key, so both fail.
    while (true) {
        std::size_t plus = text.find('+', start);
        tokens.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    const auto bad = [&] { return fail("invalid accelerator \"" + std::string(text) + "\""); };
    // Every token but the last must name a modifier not seen yet: "Ctrl+Control+A" fails because
    // both set control, and "Ctrl+Q+A" fails on Q. A lone "Ctrl" fails at the key instead, since
    // the last token is always read as the key.
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        const std::string m = upper_ascii(tokens[i]);
        bool* flag = nullptr;
        if (m == "CMDORCTRL" || m == "COMMANDORCONTROL" || m == "CTRL" || m == "CONTROL") flag = &accelerator.control;
        else if (m == "SHIFT") flag = &accelerator.shift;
        else if (m == "ALT" || m == "OPTION") flag = &accelerator.alt;
        else if (m == "SUPER" || m == "META" || m == "CMD" || m == "COMMAND") flag = &accelerator.super;
        if (!flag || *flag) return bad();
        *flag = true;
    }
    auto key = canonical_key(tokens.back());
    if (!key) return bad();
    accelerator.key = std::move(*key);
    return accelerator;
}

std::string_view predefined_action_name(PredefinedAction action) {
    switch (action) {
        case PredefinedAction::undo: return "undo";
        case PredefinedAction::redo: return "redo";
        case PredefinedAction::cut: return "cut";
        case PredefinedAction::copy: return "copy";
        case PredefinedAction::paste: return "paste";
        case PredefinedAction::select_all: return "select-all";
        case PredefinedAction::fullscreen: return "fullscreen";
        case PredefinedAction::minimize: return "minimize";
        case PredefinedAction::maximize: return "maximize";
        case PredefinedAction::close_window: return "close-window";
    }
    // Reached only for a value outside the listed enumerators, such as one made by a cast.
    return "unknown";
}

Result<MenuItem> MenuItem::create(const AppHandle& app, std::string id, std::string text, bool enabled,
                                  std::optional<std::string> accelerator) {
    // Only emptiness is checked here; uniqueness across a menu is left to Menu::create.
    if (id.empty()) return fail("a menu item needs an identifier");
    auto record = std::make_shared<MenuItemRecord>();
    // Held weakly, so the record does not keep the core alive; set_text fails once the core is
    // gone.
    record->core = app.core();
    record->id = std::move(id);
    record->enabled = enabled;
    record->text = std::move(text);
    if (accelerator) {
        // A malformed accelerator fails the whole creation with the parser's message.
        auto parsed = parse_accelerator(*accelerator);
        if (!parsed) return std::unexpected(parsed.error());
        record->accelerator = std::move(*parsed);
    }
    return MenuItem(std::move(record));
}

const std::string& MenuItem::id() const { return record_->id; }

std::string MenuItem::text() const {
    // set_text writes the text on the loop thread while handles may read it from any thread, so
    // both sides take the record's mutex.
    std::lock_guard lock(record_->mutex);
    return record_->text;
}

bool MenuItem::enabled() const { return record_->enabled; }

const std::optional<Accelerator>& MenuItem::accelerator() const { return record_->accelerator; }

Status MenuItem::set_text(std::string text) const {
    auto core = record_->core.lock();
    if (!core) return fail("the application has ended");
    // The closure takes its own reference to the record, so the item stays alive until the loop
    // runs the change even if every handle is released first.
    auto record = record_;
    return core->call_on_loop<void>([record, text = std::move(text)]() -> Status {
        {
            std::lock_guard lock(record->mutex);
            record->text = text;
        }
        // A copy: a listener may add listeners.
        auto listeners = record->listeners;
        // Listeners run after the lock is released, so one that calls text() does not block on the
        // non-recursive mutex.
        for (const auto& listener : listeners) listener(text);
        return ok();
    });
}

void MenuItem::on_text_changed(std::function<void(const std::string&)> listener) const {
    // No lock: listeners are touched only on the loop thread, where set_text's closure also reads
    // them.
    record_->listeners.push_back(std::move(listener));
}

Result<PredefinedMenuItem> PredefinedMenuItem::create(const AppHandle&, PredefinedAction action, std::string text) {
    // Always succeeds; predefined items carry no identifier to check.
    return PredefinedMenuItem{action, std::move(text)};
}

Result<Submenu> Submenu::create(const AppHandle&, std::string text, bool enabled, std::vector<MenuEntry> items) {
    // Always succeeds: identifiers inside are checked only when the enclosing Menu is created.
    return Submenu{std::move(text), enabled, std::move(items)};
}

Result<Menu> Menu::create(const AppHandle&, std::vector<MenuEntry> items) {
    std::set<std::string> seen;
    // The whole tree counts: an item "reload" at the top and another "reload" inside any submenu
    // make creation fail.
    if (!collect_ids(items, seen)) return fail("two menu items share an identifier");
    return Menu{std::move(items)};
}

std::optional<MenuItem> Menu::find(std::string_view id) const { return find_in(items, id); }

std::string menu_outline(const std::vector<MenuEntry>& items) {
    std::string out;
    // Top-level entries start unindented.
    outline_into(out, items, 0);
    return out;
}

}  // namespace orvane
