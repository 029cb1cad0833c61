#pragma once

// Crash dumps of the engine process, written by a separate crash-server
// process ("crash_server" in the library path) into "crashdump/" of the home
// path.
//
// At start-up the engine forks: the parent process execs the crash server,
// which thus becomes the engine's parent and ends with the engine's status;
// the engine carries on in the child, with the exception handler installed
// (system/CrashExceptionHandler.h). The child has only the thread that
// forked: any other thread (the signal thread) must be started again there.
//
// Main thread only; meant to run once.

#include <string>

namespace Crash {

// The crash-dump set-up of start-up: run once, on the main thread, after the
// log file is open and before the single-instance listener starts. Creates
// the crash-dump folder (mode 0700) and, when "common.breakpad.enabled" is
// on, starts the crash server. Returns true when the crash server was
// started, that is when the caller now runs in the forked engine process and
// has to start its signal thread again. Failures are warnings on the logger
// "common.breakpad" and leave the engine running without crash dumps; a
// crash server that cannot be executed ends the process with status 1.
bool SetUpCrashDumps();

// The crash-dump folder: the home path joined with "crashdump/".
std::string CrashDumpPath();

// Starts the crash server (see above). True in the engine process once the
// exception handler is installed; false when nothing was started.
bool StartCrashServer();

}  // namespace Crash
