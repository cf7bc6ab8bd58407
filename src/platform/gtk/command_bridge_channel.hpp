#pragma once

// The UI side of the command bridge: each web view hears its own page's
// calls (web_extension/command_bridge_extension.cpp makes them), so a call
// always names the window it came from.

#include <webkit2/webkit2.h>

#include <optional>
#include <string_view>

namespace orvane::gtk {

class GtkWindowImpl;

// A call as the page sends it: one byte string holding the calling
// document's address, the command's name and its JSON arguments, in that
// order, split by NULs, which none of the three can hold.
struct PageCall {
    std::string_view page_url;
    std::string_view command;
    std::string_view args;
};

// Nullopt unless `text` is three valid UTF-8 parts split by two NULs.
std::optional<PageCall> split_page_call(std::string_view text);

// Answers the messages of `view`'s pages in the window's name: what the
// window lets a page call, asked once per page, and each call, which becomes
// a command on the window's sink; the answer goes back to the page on the loop.
void install_command_bridge(WebKitWebView* view, GtkWindowImpl& window);

}  // namespace orvane::gtk
