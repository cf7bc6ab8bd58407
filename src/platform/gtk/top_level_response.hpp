#pragma once

// The second line of the navigation policy, behind the web process's gate
// (navigation_gate.hpp): the response that would become a window's top-level
// document is put to the window's judge too, whatever requests led to it,
// and a refused one is neither shown nor saved.

#include <webkit2/webkit2.h>

namespace orvane::gtk {

class GtkWindowImpl;

// Connected with `window` as its data: the window disconnects it when it goes.
void judge_top_level_responses(WebKitWebView* view, GtkWindowImpl& window);

}  // namespace orvane::gtk
