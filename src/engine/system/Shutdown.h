#pragma once

// The system shutdown sequence that "quit", a fatal error and a drop under
// common.shutdownOnDrop run before the process exits.

#include "core/core.h"

namespace Sys {

// Runs once per process; returns to the caller, who then exits. A second
// call while the first runs on another thread waits briefly for it and then
// returns without running the sequence again.
void Shutdown(bool error, Str::StringRef message);

}  // namespace Sys
