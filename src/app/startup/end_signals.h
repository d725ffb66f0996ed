#pragma once
// The signals that end a desktop program: SIGTERM (the session's log-out, or
// kill), SIGINT (Ctrl-C in its terminal) and SIGHUP (its terminal gone). Each
// ends the program as closing its window does: the event loop returns, the
// reader workers let go of their ports, and the process ends with status 0.

namespace tarnwick {

// Blocks the three for this thread and every thread it starts from here on,
// so that none of them is ever taken by a handler: call it first, before the
// application or any thread is made. They stay pending until watched.
void block_end_signals();

// UI thread, once the application is made: each of the three quits the
// application's event loops. They are read from a descriptor that the event
// loop watches, so nothing runs in a signal handler.
void quit_on_end_signals();

}  // namespace tarnwick
