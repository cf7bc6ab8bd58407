#pragma once

// The web view's own signals, judged for its window: the top-level
// navigation and response policy, requests for credentials, the windows and
// script dialogs its pages ask for, and the end of its web process.

#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::gtk {

class GtkWindowImpl;

// What the view's handlers keep between signals.
class PageRequests {
public:
    // The web process's notes (requester_protocol.hpp): a window or dialog
    // request heard between a note and its "over" comes from that note's
    // document; notes nest.
    void note(std::optional<std::string> origin);
    void over();
    // The origin of the document whose request is under way, if known.
    std::optional<std::string> requester() const;
    void forget_notes();

    // The user's input to the view: each press of a button, key or finger
    // lets the page open at most one new window. The first window needs
    // none: a script the program runs counts as the user's.
    void input() { ++input_; }
    // Whether input has come since the last new window took one.
    bool has_fresh_input() const { return !input_taken_ || *input_taken_ != input_; }
    // A new window opened: the input that let it is used up.
    void take_input() { input_taken_ = input_; }

private:
    static constexpr std::size_t kMaxNotes = 64;
    // Each entry nullopt when the note was not readable as an origin.
    std::vector<std::optional<std::string>> notes_;
    // Notes past kMaxNotes: counted, so that their "over"s pair up.
    std::size_t unkept_ = 0;
    std::uint64_t input_ = 0;
    std::optional<std::uint64_t> input_taken_;
};

// Connected with `window` as their data: the window disconnects them when it goes.
void connect_web_view_handlers(WebKitWebView* view, GtkWindowImpl& window);

}  // namespace orvane::gtk
