#pragma once

// The system shutdown sequence that "quit", a fatal error and a drop under
// common.shutdownOnDrop run before the process exits.

#include "core/core.h"

namespace Sys {

// Returns to the caller, who then exits. A call on the thread already
// running the sequence (a fatal error raised inside it) runs it again. A
// call while it runs on another thread does not run it: on the main thread
// it never returns; elsewhere it waits briefly and returns.
void Shutdown(bool error, Str::StringRef message);

}  // namespace Sys
