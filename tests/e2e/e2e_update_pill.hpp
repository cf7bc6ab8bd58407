#pragma once

// The update pill as a user sees it under Xvfb: its window, what a picture of
// it shows, and a press of its install button with the pointer.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "e2e_support.hpp"

namespace orvane::e2e {

inline constexpr const char* kPillTitlePattern = "'^Mise à jour Orvane$'";

// Polls `pred` every 100 ms for at most `limit`.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// What `command` prints, without its trailing blanks.
inline std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// The pill's window, once it is shown; empty when it is not within `limit`.
inline std::string pill_window(std::chrono::seconds limit = 60s) {
    std::string id;
    eventually(
        [&] {
            id = output_of(std::string("timeout 10 xdotool search --onlyvisible --name ") + kPillTitlePattern +
                           " 2>/dev/null | head -n 1");
            return !id.empty();
        },
        limit);
    return id;
}

// What a picture of the pill shows: where its enabled install button is (the
// accent colour at full strength; disabled, it is paler; the notes button's
// text in that colour is far smaller), and whether the label is in its error
// colour.
struct PillLook {
    std::size_t button_pixels = 0;
    long button_x = 0, button_y = 0;
    std::size_t error_pixels = 0;
};

// A picture of `window` taken into `shot` (a .png file), read.
inline PillLook look_at_pill(const std::string& window, const std::filesystem::path& shot) {
    PillLook look;
    if (run("timeout 10 import -window " + window + " " + shot.string() + " 2>/dev/null") != 0) return look;
    const std::string pixels = output_of("timeout 10 convert " + shot.string() + " txt:- 2>/dev/null");
    std::istringstream lines(pixels);
    std::string line;
    long sx = 0, sy = 0;
    auto near = [](unsigned v, unsigned want) { return (v > want ? v - want : want - v) <= 10; };
    while (std::getline(lines, line)) {
        long x = 0, y = 0;
        auto hash = line.find('#');
        if (line.starts_with("#") || hash == std::string::npos || std::sscanf(line.c_str(), "%ld,%ld:", &x, &y) != 2) {
            continue;
        }
        unsigned r = 0, g = 0, b = 0;
        if (std::sscanf(line.c_str() + hash + 1, "%2x%2x%2x", &r, &g, &b) != 3) continue;
        // #e8633f (light) or #f07654 (dark).
        if ((near(r, 0xe8) && near(g, 0x63) && near(b, 0x3f)) || (near(r, 0xf0) && near(g, 0x76) && near(b, 0x54))) {
            ++look.button_pixels;
            sx += x;
            sy += y;
        }
        // #b91c1c (light) or #f87171 (dark).
        if ((near(r, 0xb9) && near(g, 0x1c) && near(b, 0x1c)) || (near(r, 0xf8) && near(g, 0x71) && near(b, 0x71))) {
            ++look.error_pixels;
        }
    }
    if (look.button_pixels) {
        look.button_x = sx / static_cast<long>(look.button_pixels);
        look.button_y = sy / static_cast<long>(look.button_pixels);
    }
    return look;
}

// Waits until the pill shows an enabled install button, then clicks it with
// the pointer, as a user would; `shot` keeps the last picture taken.
inline bool press_install(const std::filesystem::path& shot) {
    const std::string pill = pill_window();
    if (pill.empty()) return false;
    // The pointer off the button first (a hovered button has another colour),
    // but still on the pill: with no window manager the focus follows the
    // pointer, and a pill without it hides.
    run("timeout 10 xdotool mousemove --window " + pill + " 2 2");
    PillLook look;
    if (!eventually([&] { return (look = look_at_pill(pill, shot)).button_pixels > 600; }, 20s)) return false;
    return run("timeout 10 xdotool mousemove --window " + pill + " " + std::to_string(look.button_x) + " " +
               std::to_string(look.button_y) + " click 1") == 0;
}

}  // namespace orvane::e2e
