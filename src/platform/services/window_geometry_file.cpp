#include "platform/services/window_geometry_file.hpp"

#include <cerrno>
#include <cmath>
#include <optional>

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

// Nullopt when the text is not a JSON object, or holds more entries than we keep.
std::optional<WindowGeometryDocument> parse_document(std::string_view text) {
    auto doc = parse_bounded_json(text);
    if (!doc || !doc->is_object() || doc->size() > kMaxWindowGeometryEntries) return std::nullopt;
    WindowGeometryDocument out;
    for (const auto& [label, entry] : doc->items()) {
        std::optional<WindowGeometry> g;
        if (!label.empty() && label.size() <= kMaxWindowLabelBytes) g = entry_from(entry);
        if (g) {
            out.entries.emplace(label, *g);
        } else {
            out.unread.emplace(label, entry.dump(-1, ' ', false, Json::error_handler_t::replace));
        }
    }
    return out;
}

}  // namespace

WindowGeometryMap parse_window_geometry(std::string_view text) {
    auto doc = parse_document(text);
    return doc ? std::move(doc->entries) : WindowGeometryMap{};
}

std::string serialize_window_geometry(const WindowGeometryMap& map, const UnreadWindowEntries& unread) {
    Json doc = Json::object();
    for (const auto& [label, text] : unread) {
        if (map.contains(label)) continue;
        // Read from the file within the same bounds: it parses again.
        if (auto value = parse_bounded_json(text)) doc[label] = std::move(*value);
    }
    for (const auto& [label, g] : map) {
        doc[label] = Json{{"x", g.x},
                          {"y", g.y},
                          {"width", g.width},
                          {"height", g.height},
                          {"maximized", g.maximized},
                          {"visible", g.visible},
                          {"decorations", g.decorations},
                          {"fullscreen", g.fullscreen}};
    }
    // Labels are ours, but never let one odd byte make the save throw.
    return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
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
