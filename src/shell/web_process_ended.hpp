#pragma once

// What a window does when the process that ran its page ends: the main
// window comes back on its start page, a popup closes.

#include <chrono>
#include <cstddef>
#include <deque>
#include <string_view>

#include "platform/app_shell.hpp"
#include "platform/monotonic_clock.hpp"
#include "platform/shell_window.hpp"
#include "platform/url/url.hpp"

namespace orvane {

// The start page, and the query that makes it show its offline view at once.
inline constexpr std::string_view kStartPage = "index.html";
inline constexpr std::string_view kStartPageOfflineQuery = "offline";

// The start page's address in the main window; `offline`: its offline view,
// without a probe.
Url start_page_url(bool offline);

// The main window's web-process endings of the last minute, on the program's
// clock. Kept in the application's state; used on the loop only.
class WebProcessEndings {
public:
    static constexpr std::size_t kLimit = 3;
    static constexpr std::chrono::seconds kSpan{60};

    // Records an ending at `now`; true when it makes kLimit endings within
    // kSpan (the window should stop reloading).
    bool record(MonotonicClock::time_point now);

private:
    std::deque<MonotonicClock::time_point> endings_;
};

// The main window loads its start page again, which probes and opens the
// workspace as at start; on the third ending within a minute it shows the
// start page's offline view instead. Says so in one line on standard error.
void on_main_web_process_ended(const AppHandle& app, const ShellWindow& main, const WebProcessEnded& ended);

// A popup has nothing to come back to: it closes, with one line on standard
// error.
void on_popup_web_process_ended(const ShellWindow& popup, const WebProcessEnded& ended);

}  // namespace orvane
