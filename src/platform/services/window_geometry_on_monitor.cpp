/*
 * Decides where a restored window may sit and how large it may be, given the monitors' work areas.
 * Rectangles become 64-bit boxes with exclusive right and bottom edges, so adding a 32-bit
 * position to an unsigned size cannot overflow. keep_on_monitor returns the position unchanged
 * when the window's top strip lies on some monitor. Otherwise it picks a monitor by overlap area,
 * or by the nearest centre, and clamps the window into it. fit_on_monitor picks a monitor the same
 * way and caps each dimension at that monitor's size.
 */
#include "platform/services/window_geometry_on_monitor.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace orvane {
namespace {

// The part of a window that must show: enough of its top edge to grab.
constexpr std::int64_t kGrabWidth = 64;
constexpr std::int64_t kGrabHeight = 32;

struct Box {
    // Half-open: x1 and y1 are one past the last pixel, so the width is x1 - x0.
    std::int64_t x0, y0, x1, y1;
};

Box box_of(const MonitorInfo& m) {
    return {m.position.x, m.position.y, std::int64_t{m.position.x} + m.size.width,
            std::int64_t{m.position.y} + m.size.height};
}

std::int64_t overlap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
    // Gives the length shared by [a0,a1) and [b0,b1), and 0 when they are disjoint or only touch;
    // [0,100) and [100,200) give 0.
    return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}

std::int64_t clamp_into(std::int64_t v, std::int64_t extent, std::int64_t lo, std::int64_t hi) {
    // A window bigger than the monitor keeps its start on the monitor's start.
    if (extent >= hi - lo) return lo;
    // For example, v=-50, extent=800, lo=0, hi=1920 gives 0, and v=1500 gives 1920-800=1120.
    return std::clamp(v, lo, hi - extent);
}

// The monitor the window overlaps most, else the one whose centre is nearest its own.
const MonitorInfo& monitor_for(const Box& w, const std::vector<MonitorInfo>& monitors) {
    const MonitorInfo* best = nullptr;
    std::int64_t best_area = 0;
    for (const auto& m : monitors) {
        Box b = box_of(m);
        std::int64_t area = overlap(w.x0, w.x1, b.x0, b.x1) * overlap(w.y0, w.y1, b.y0, b.y1);
        if (area > best_area) {
            best_area = area;
            best = &m;
        }
    }
    // A monitor is chosen here only when its overlap area is positive. When the window touches
    // none, the centres decide, compared by squared distance. Callers check that monitors is
    // non-empty, so the second loop always sets best.
    if (best) return *best;
    double cx = static_cast<double>(w.x0 + w.x1) / 2, cy = static_cast<double>(w.y0 + w.y1) / 2;
    double best_distance = std::numeric_limits<double>::infinity();
    for (const auto& m : monitors) {
        Box b = box_of(m);
        double dx = static_cast<double>(b.x0 + b.x1) / 2 - cx, dy = static_cast<double>(b.y0 + b.y1) / 2 - cy;
        double d = dx * dx + dy * dy;
        if (d < best_distance) {
            best_distance = d;
            best = &m;
        }
    }
    return *best;
}

Box window_box(PhysicalPosition position, PhysicalSize size) {
    return {position.x, position.y, std::int64_t{position.x} + size.width, std::int64_t{position.y} + size.height};
}

}  // namespace

std::optional<PhysicalPosition> keep_on_monitor(PhysicalPosition position, PhysicalSize size,
                                                const std::vector<MonitorInfo>& monitors) {
    if (monitors.empty()) return std::nullopt;
    const Box w = window_box(position, size);
    // A window narrower than 64 needs only its own width showing; a width of 40 gives grab_w 40.
    const std::int64_t grab_w = std::min<std::int64_t>(size.width, kGrabWidth);
    const std::int64_t grab_h = std::min<std::int64_t>(size.height, kGrabHeight);
    for (const auto& m : monitors) {
        Box b = box_of(m);
        // The top edge must be on the monitor vertically with grab_h rows below it, and the
        // window's span must overlap the monitor horizontally by at least grab_w.
        bool top_inside = w.y0 >= b.y0 && w.y0 + grab_h <= b.y1;
        if (top_inside && overlap(w.x0, w.x1, b.x0, b.x1) >= grab_w) return position;
    }
    Box b = box_of(monitor_for(w, monitors));
    return PhysicalPosition{static_cast<std::int32_t>(clamp_into(w.x0, size.width, b.x0, b.x1)),
                            static_cast<std::int32_t>(clamp_into(w.y0, size.height, b.y0, b.y1))};
}

std::optional<PhysicalSize> fit_on_monitor(PhysicalPosition position, PhysicalSize size,
                                           const std::vector<MonitorInfo>& monitors) {
    if (monitors.empty()) return std::nullopt;
    const MonitorInfo& m = monitor_for(window_box(position, size), monitors);
    // Only the size is capped; the position is left to keep_on_monitor.
    return PhysicalSize{std::min(size.width, m.size.width), std::min(size.height, m.size.height)};
}

}  // namespace orvane
