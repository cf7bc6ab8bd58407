#pragma once

// The engine side of the command bridge: the message handler in its own
// script world and the page scripts that reach it, top frame only.

#include <webkit2/webkit2.h>

#include <optional>
#include <string_view>

#include "platform/error.hpp"

namespace orvane::gtk {

class GtkWindowImpl;

// A call as the isolated world sends it: one string holding the page's
// address, the command's name and its JSON arguments, in that order, split by
// NULs, which none of the three can hold.
struct PageCall {
    std::string_view page_url;
    std::string_view command;
    std::string_view args;
};

// Nullopt unless `text` is three valid UTF-8 parts split by two NULs.
std::optional<PageCall> split_page_call(std::string_view text);

// Registers the handler and adds the two bridge scripts to the window's
// content manager (one per web view, so a call names its window). Every page
// call becomes a command on the window's sink in the window's name; the
// answer goes back to the page on the loop.
Status install_command_bridge(WebKitUserContentManager* content, GtkWindowImpl& window);

}  // namespace orvane::gtk
