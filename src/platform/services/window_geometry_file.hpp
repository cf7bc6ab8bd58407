#pragma once

// The remembered geometry of windows, by label, as one JSON object:
//   {"main": {"x": 10, "y": 20, "width": 1360, "height": 880, "maximized": false,
//             "visible": true, "decorations": true, "fullscreen": false}, ...}
// Positions and sizes are logical units; the size is the inner size.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace orvane {

struct WindowGeometry {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool fullscreen = false;

    friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

using WindowGeometryMap = std::map<std::string, WindowGeometry, std::less<>>;
// The entries of a file that are not valid window geometry, by label, each as
// its JSON text: written back as they were, next to the entries written, so
// that one odd entry is never lost.
using UnreadWindowEntries = std::map<std::string, std::string, std::less<>>;

struct WindowGeometryDocument {
    WindowGeometryMap entries;
    UnreadWindowEntries unread;
};

inline constexpr std::size_t kMaxWindowGeometryFileBytes = 64 * 1024;
inline constexpr std::size_t kMaxWindowGeometryEntries = 256;
inline constexpr std::size_t kMaxWindowLabelBytes = 256;
// Coordinates beyond this are nobody's screen.
inline constexpr double kMaxWindowCoordinate = 100000;

// The entries of `text` that are valid in every field; anything else is left
// out, and a text that is not a JSON object gives none.
WindowGeometryMap parse_window_geometry(std::string_view text);
// The entries of `map`, and those of `unread` whose label `map` does not hold.
std::string serialize_window_geometry(const WindowGeometryMap& map, const UnreadWindowEntries& unread = {});
// A missing, oversized or unreadable file gives no entries.
WindowGeometryMap read_window_geometry_file(const std::string& path);
// The entries of the file, the valid and the others; a missing file gives
// none, and one that is there but cannot be taken as a whole (unreadable,
// over the size cap, not a JSON object) is an error, so that it is kept
// rather than written over.
Result<WindowGeometryDocument> load_window_geometry_file(const std::string& path);
Status write_window_geometry_file(const std::string& path, const WindowGeometryMap& map,
                                  const UnreadWindowEntries& unread = {});

}  // namespace orvane
