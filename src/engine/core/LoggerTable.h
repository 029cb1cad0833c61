#pragma once

// The default level of the loggers the engine names, whichever of a
// logger's objects is created first.

#include "core/Log.h"

namespace Log {

// The table's level for the logger of this name; `fallback` for a name the
// table does not hold.
Level TableDefaultLevel(Str::StringRef name, Level fallback);

}  // namespace Log
