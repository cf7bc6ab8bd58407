#pragma once

// SIGTERM (a logout), SIGINT and SIGHUP: a normal quit, taken on the loop.
// They are blocked from the first line of main until the loop can take them,
// so one that comes during start-up waits in the kernel instead of killing the
// program half-way; and blocked again before a restart's clean-up, since a
// blocked signal stays pending across exec and reaches the new image. The
// mask is inherited by the threads started meanwhile, which never take them;
// threads that libraries start before main do not have it, hence the handler
// from main's start on, which only notes the signal for the loop.

namespace orvane {

// Blocks them in the calling thread (and in the threads it starts later).
void block_quit_signals();
// Unblocks them in the calling thread: one pending is taken now.
void unblock_quit_signals();

// Catches them from now on: each sets the caught mark and makes the returned
// descriptor readable (read it with drain_quit_signals). The same descriptor
// on every call; -1 when it cannot be made.
int catch_quit_signals();
void drain_quit_signals();
// Whether one was caught since catch_quit_signals (async-signal-safe mark).
bool quit_signal_caught();

// Their default action again, unblocked: once nothing takes them any more, a
// further one ends the process at once.
void default_quit_signals();

}  // namespace orvane
