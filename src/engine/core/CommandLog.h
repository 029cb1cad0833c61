#pragma once

// The "common.commands" logger of the command system (level variable
// "logs.level.common.commands", default warning). Built on first use so that
// commands registering from any static initialiser can warn through it.

#include "core/Log.h"

namespace Cmd {

Log::Logger& CommandLog();

}  // namespace Cmd
