#pragma once

namespace orvane::gtk {

// GTK's accessibility bridge may ask the session bus for the accessibility
// bus's address, over a libdbus connection of its own that nothing then
// reads: a peer's call to it (an Introspect) would wait forever.

// Whether the bridge will ask the session bus. Before gtk_init: the bus
// launcher that the question starts puts its answer on the X root window,
// where the bridge looks first.
bool accessibility_bridge_asks_session_bus();

// After gtk_init, when the bridge asked: its connection is read on the main
// loop from then on, so every message it gets is answered.
void dispatch_accessibility_session_bus();

}  // namespace orvane::gtk
