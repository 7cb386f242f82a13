#pragma once
// For finding where the main thread is held: a watcher thread sees the main thread's heartbeat
// (a 10 ms timer of its loop) go stale and takes the main thread's stack once per hold, through a
// signal delivered to that thread alone. The frames are written to standard error as module and
// offset, for addr2line. A developer's tool of the soak run; nothing of the program uses it.
namespace soak {

// Starts the heartbeat on the calling (main) thread's loop and the watcher; `holdMs` is how stale
// the heartbeat must be before a stack is taken.
void startStallStacks(int holdMs);

} // namespace soak
