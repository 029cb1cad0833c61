#pragma once

// Crash signals become fatal errors on the faulting thread; termination
// signals are received by one signal thread only and become an orderly
// quit, then a forced shutdown, then an immediate exit.

namespace Sys {

// Installs the crash-signal handler for SIGILL, SIGFPE, SIGSEGV, SIGABRT,
// SIGBUS and SIGTRAP (one-shot, not deferred).
void InstallCrashHandlers();

// Blocks the termination signals in the calling thread, so that every
// thread created afterwards inherits the mask. Call before any thread.
void BlockTerminationSignals();

// Starts the detached signal thread; failure is fatal.
void StartSignalThread();

// Seconds a crash gets to run the fatal-error sequence before SIGALRM ends
// the process, in case the fault hit inside malloc or a lock.
constexpr unsigned CRASH_SHUTDOWN_SECONDS = 10;

}  // namespace Sys
