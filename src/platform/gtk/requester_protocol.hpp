#pragma once

// What the web process tells a page's own web view about the document that
// asks for a new window or a script dialog. The engine's "create" and
// "script-dialog" say nothing of the frame; the web process wraps each
// frame's window.open, document.open, alert, confirm and prompt so that,
// just before the engine's own call, the view hears the calling document's
// origin, and just after it, that the call is over. Both are user messages on
// the page's one connection to the program, which keeps their order with the
// engine's own messages: a window or dialog request that comes between the
// two is that document's. One that comes with no note (anything that went
// round the wrappers) has no known requester. Both sides include this file;
// it needs nothing but the standard library.
//
// Note (page -> view): kRequesterMessage, a string: the origin of the
//   calling document, as its `location.origin` gives it ("null" for an
//   opaque one). No reply.
// Over (page -> view): kRequesterOverMessage, no parameters. No reply.

#include <cstddef>

namespace orvane::gtk {

inline constexpr const char* kRequesterMessage = "orvane-requester";
inline constexpr const char* kRequesterOverMessage = "orvane-requester-over";
// An origin longer than this is no origin of ours: it is kept as unknown.
inline constexpr std::size_t kMaxRequesterOrigin = 2048;

}  // namespace orvane::gtk
