#pragma once

// Keeps the main thread away from what a shutdown tears down when the
// shutdown runs on another thread (a fatal error raised by the signal
// thread, a worker or a crash off the main thread).
//
// The main thread passes through the gate at the points where it holds no
// engine state half-changed: before each frame and between the sleeps of
// the frame wait. A shutdown on another thread closes the gate and waits
// until the main thread is parked there (or a grace period has passed, for
// a main thread that is stuck) before it goes on; the parked main thread
// never runs another frame.

namespace Sys {

// Main thread: returns at once while the gate is open; parks for good once
// another thread has closed it.
void FrameGateCheckpoint();

// Main thread: parks for good at once, gate open or not, and lets a
// StopMainThreadFrames waiting on another thread go on.
[[noreturn]] void ParkMainThread();

// Any thread but the main one: closes the gate and waits for the main
// thread to park, at most `graceMilliseconds`. Returns whether it parked.
// On the main thread it does nothing and returns true.
bool StopMainThreadFrames(int graceMilliseconds);

bool IsMainThread();

}  // namespace Sys
