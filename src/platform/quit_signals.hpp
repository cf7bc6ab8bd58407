#pragma once

// SIGTERM (a logout), SIGINT and SIGHUP: a normal quit, taken on the loop.
// From the program's first instruction they are caught by a handler that
// only notes them for the loop, and blocked until the loop's watch exists, so
// one that comes during start-up is neither lost nor kills the program
// half-way. A restart blocks them again before its clean-up: a blocked
// signal stays pending across exec and reaches the new image. One that the
// kernel gives to another thread is handed to the thread that catches them
// (the loop's), and waits there while that thread blocks them.

namespace orvane {

// Blocks them in the calling thread (and in the threads it starts later).
void block_quit_signals();
// Unblocks them in the calling thread: one pending is taken now.
void unblock_quit_signals();

// Catches them from now on, for the calling thread: each one it takes sets
// the caught mark and makes the returned descriptor readable (read it with
// drain_quit_signals); other threads hand theirs to it. The same descriptor
// on every call; -1 when it cannot be made.
int catch_quit_signals();
void drain_quit_signals();
// Whether one was caught since catch_quit_signals (async-signal-safe mark).
bool quit_signal_caught();
// Whether one was caught, or waits for the calling thread while it blocks
// them (one sent during start-up, or left pending by a restart's exec).
bool quit_signal_noted();

// SIGCHLD at its default action: when the parent left it ignored, the
// children we start would be reaped by the kernel and every wait for them
// would fail. Before anything starts a child.
void default_child_signal();

// Unblocked, and from now on a further one takes its default action: once
// nothing takes them any more, it ends the process at once. The one already
// taken as the quit does not, even when another thread hands it over late.
void default_quit_signals();

}  // namespace orvane
