#pragma once

// The log-file target (target 2): every dispatched line, as dispatched, in
// a file under the home path ("korvan.log" by default). Lines logged before
// the file opens wait in the dispatcher's backlog.

#include <system_error>

namespace Log {

// Start-up, once the home path and the single-instance lock are settled and
// the command line's logs.logFile.active is applied: opens the file
// (truncated or appended per logs.logFile.overwrite, line-buffered with
// logs.logFile.forceFlush) unless logs.logFile.active is off. Failure is
// fatal: "Could not open log file %s: %s". Main thread.
void OpenLogFile();
// Shutdown: pushes buffered lines to the file.
void FlushLogFile(std::error_code& err);

}  // namespace Log
