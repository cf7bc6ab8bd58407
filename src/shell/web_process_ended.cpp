/*
 * Handles the end of a window's web process: the main window is sent back to its start page, and a
 * popup is closed. For the main window, WebProcessEndings counts endings, and the third within
 * sixty seconds switches to the offline view. Each case writes one line to standard error through
 * say.
 */
#include "shell/web_process_ended.hpp"

#include <cstdio>
#include <memory>
#include <string>

#include "platform/shell_names.hpp"

namespace orvane {
namespace {

// Reason::other, and any value outside the enum, falls through to the generic text.
std::string_view reason_text(WebProcessEnded::Reason reason) {
    switch (reason) {
        case WebProcessEnded::Reason::crashed:
            return "it crashed";
        case WebProcessEnded::Reason::memory_limit:
            return "it exceeded its memory limit";
        case WebProcessEnded::Reason::other:
            break;
    }
    return "it was ended";
}

void say(const std::string& label, const WebProcessEnded& ended, std::string_view action) {
    std::fprintf(stderr, "orvane-desktop: the web process of window %s ended (%.*s); %.*s\n", label.c_str(),
                 static_cast<int>(reason_text(ended.reason).size()), reason_text(ended.reason).data(),
                 static_cast<int>(action.size()), action.data());
    std::fflush(stderr);
}

}  // namespace

// With offline true the address becomes "<origin>/index.html?offline"; otherwise there is no
// query.
Url start_page_url(bool offline) {
    std::string address = std::string(kLocalOrigin) + "/" + std::string(kStartPage);
    if (offline) address += "?" + std::string(kStartPageOfflineQuery);
    // Our own constants: they always parse.
    return *Url::parse(address);
}

// Endings at least kSpan old are dropped before this one is added. Endings at 0 s, 30 s and 59 s
// return true on the third; a third at 60 s drops the first and returns false.
bool WebProcessEndings::record(MonotonicClock::time_point now) {
    while (!endings_.empty() && now - endings_.front() >= kSpan) endings_.pop_front();
    endings_.push_back(now);
    return endings_.size() >= kLimit;
}

void on_main_web_process_ended(const AppHandle& app, const ShellWindow& main, const WebProcessEnded& ended) {
    // The counter is created on first use and read back from the state, so the managed instance is
    // the one that counts.
    auto endings = app.state<WebProcessEndings>();
    if (!endings) {
        app.manage(std::make_shared<WebProcessEndings>());
        endings = app.state<WebProcessEndings>();
    }
    // If the state still cannot be read, the ending goes uncounted and the page simply reloads.
    const bool offline = endings && endings->record(app.now());
    say(main.label(), ended,
        offline ? "three times within a minute: showing the start page's offline view"
                : "loading the start page again");
    // A failed navigation is only reported; nothing else is tried.
    if (auto st = main.navigate(start_page_url(offline)); !st) {
        std::fprintf(stderr, "orvane-desktop: cannot load the start page: %s\n", st.error().message.c_str());
        std::fflush(stderr);
    }
}

void on_popup_web_process_ended(const ShellWindow& popup, const WebProcessEnded& ended) {
    say(popup.label(), ended, "closing it");
    (void)popup.close();
}

}  // namespace orvane
