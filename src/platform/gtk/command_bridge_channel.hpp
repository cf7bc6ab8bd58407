#pragma once

// The engine side of the command bridge: the message handler in its own
// script world and the page scripts that reach it, top frame only.

#include <webkit2/webkit2.h>

#include "platform/error.hpp"

namespace orvane::gtk {

class GtkWindowImpl;

// Registers the handler and adds the two bridge scripts to the window's
// content manager (one per web view, so a call names its window). Every page
// call becomes a command on the window's sink in the window's name; the
// answer goes back to the page on the loop.
Status install_command_bridge(WebKitUserContentManager* content, GtkWindowImpl& window);

}  // namespace orvane::gtk
