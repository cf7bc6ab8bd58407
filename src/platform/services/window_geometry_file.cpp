#include "platform/services/window_geometry_file.hpp"

#include <cerrno>
#include <cmath>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "platform/codec/bounded_json.hpp"
#include "platform/services/atomic_file.hpp"

namespace orvane {
namespace {

using Json = nlohmann::json;

std::optional<double> number_in(const Json& entry, const char* key, double min, double max) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_number()) return std::nullopt;
    double v = it->get<double>();
    if (!std::isfinite(v) || v < min || v > max) return std::nullopt;
    return v;
}

std::optional<bool> flag_in(const Json& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<WindowGeometry> entry_from(const Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto x = number_in(entry, "x", -kMaxWindowCoordinate, kMaxWindowCoordinate);
    auto y = number_in(entry, "y", -kMaxWindowCoordinate, kMaxWindowCoordinate);
    auto width = number_in(entry, "width", 1, kMaxWindowCoordinate);
    auto height = number_in(entry, "height", 1, kMaxWindowCoordinate);
    auto maximized = flag_in(entry, "maximized");
    auto visible = flag_in(entry, "visible");
    auto decorations = flag_in(entry, "decorations");
    auto fullscreen = flag_in(entry, "fullscreen");
    if (!x || !y || !width || !height || !maximized || !visible || !decorations || !fullscreen) return std::nullopt;
    return WindowGeometry{*x, *y, *width, *height, *maximized, *visible, *decorations, *fullscreen};
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skip_blanks(std::string_view text, std::size_t& at) {
    while (at < text.size() && is_blank(text[at])) ++at;
}

// The end of the string whose opening quote is at `at`: just past its closing quote.
std::size_t string_end(std::string_view text, std::size_t at) {
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\') {
            ++at;
        } else if (text[at] == '"') {
            return at + 1;
        }
    }
    return text.size();
}

// The end of the value that starts at `at`.
std::size_t value_end(std::string_view text, std::size_t at) {
    if (at >= text.size()) return at;
    if (text[at] == '"') return string_end(text, at);
    if (text[at] == '{' || text[at] == '[') {
        std::size_t depth = 0;
        while (at < text.size()) {
            char c = text[at];
            if (c == '"') {
                at = string_end(text, at);
                continue;
            }
            ++at;
            if (c == '{' || c == '[') ++depth;
            if ((c == '}' || c == ']') && --depth == 0) return at;
        }
        return at;
    }
    // A number or a literal: up to the next separator.
    while (at < text.size() && !is_blank(text[at]) && text[at] != ',' && text[at] != '}' && text[at] != ']') ++at;
    return at;
}

// Each member of the object `text` (which has parsed as one) with its value's
// text as the file holds it: the library keeps numbers as numbers, so
// "1E+2" would come back as 100.0 and a big integer rounded. The last of two
// members of one label wins, as in the parsed value.
std::map<std::string, std::string_view, std::less<>> member_texts(std::string_view text) {
    std::map<std::string, std::string_view, std::less<>> out;
    std::size_t at = 0;
    if (text.starts_with("\xEF\xBB\xBF")) at = 3;  // a byte-order mark, which the parser skips
    skip_blanks(text, at);
    if (at >= text.size() || text[at] != '{') return out;
    ++at;
    while (true) {
        skip_blanks(text, at);
        if (at >= text.size() || text[at] != '"') return out;
        const std::size_t key_end = string_end(text, at);
        auto key = parse_bounded_json(text.substr(at, key_end - at));
        at = key_end;
        skip_blanks(text, at);
        if (!key || !key->is_string() || at >= text.size() || text[at] != ':') return out;
        ++at;
        skip_blanks(text, at);
        const std::size_t start = at;
        at = value_end(text, at);
        out.insert_or_assign(key->get<std::string>(), text.substr(start, at - start));
        skip_blanks(text, at);
        if (at >= text.size() || text[at] != ',') return out;
        ++at;
    }
}

// Nullopt when the text is not a JSON object, or holds more entries than we keep.
std::optional<WindowGeometryDocument> parse_document(std::string_view text) {
    auto doc = parse_bounded_json(text);
    if (!doc || !doc->is_object() || doc->size() > kMaxWindowGeometryEntries) return std::nullopt;
    WindowGeometryDocument out;
    std::optional<std::map<std::string, std::string_view, std::less<>>> texts;
    for (const auto& [label, entry] : doc->items()) {
        std::optional<WindowGeometry> g;
        if (!label.empty() && label.size() <= kMaxWindowLabelBytes) g = entry_from(entry);
        if (g) {
            out.entries.emplace(label, *g);
            continue;
        }
        if (!texts) texts = member_texts(text);
        auto it = texts->find(label);
        if (it != texts->end()) {
            out.unread.emplace(label, std::string(it->second));
        } else {
            out.unread.emplace(label, entry.dump(-1, ' ', false, Json::error_handler_t::replace));
        }
    }
    return out;
}

// `text` with every line after the first indented by two more blanks.
std::string indented(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\n') out += "  ";
    }
    return out;
}

}  // namespace

WindowGeometryMap parse_window_geometry(std::string_view text) {
    auto doc = parse_document(text);
    return doc ? std::move(doc->entries) : WindowGeometryMap{};
}

std::string serialize_window_geometry(const WindowGeometryMap& map, const UnreadWindowEntries& unread) {
    // Each member's value as text: the unread ones exactly as they were read.
    std::map<std::string, std::string, std::less<>> members;
    for (const auto& [label, text] : unread) {
        if (map.contains(label)) continue;
        // Read from the file within the same bounds: it parses again.
        if (parse_bounded_json(text)) members.emplace(label, text);
    }
    for (const auto& [label, g] : map) {
        Json entry{{"x", g.x},
                   {"y", g.y},
                   {"width", g.width},
                   {"height", g.height},
                   {"maximized", g.maximized},
                   {"visible", g.visible},
                   {"decorations", g.decorations},
                   {"fullscreen", g.fullscreen}};
        members.insert_or_assign(label, indented(entry.dump(2)));
    }
    if (members.empty()) return "{}\n";
    std::string out = "{";
    for (const auto& [label, value] : members) {
        out += out.size() == 1 ? "\n  " : ",\n  ";
        // Labels are ours, but never let one odd byte make the save throw.
        out += Json(label).dump(-1, ' ', false, Json::error_handler_t::replace);
        out += ": ";
        out += value;
    }
    return out + "\n}\n";
}

WindowGeometryMap read_window_geometry_file(const std::string& path) {
    auto doc = load_window_geometry_file(path);
    return doc ? std::move(doc->entries) : WindowGeometryMap{};
}

Result<WindowGeometryDocument> load_window_geometry_file(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return WindowGeometryDocument{};
    auto text = read_small_file(path, kMaxWindowGeometryFileBytes);
    if (!text) return std::unexpected(text.error());
    auto doc = parse_document(*text);
    if (!doc) return fail(path + " is not a JSON object of window geometries");
    return std::move(*doc);
}

Status write_window_geometry_file(const std::string& path, const WindowGeometryMap& map,
                                  const UnreadWindowEntries& unread) {
    return write_file_atomically(path, serialize_window_geometry(map, unread));
}

}  // namespace orvane
