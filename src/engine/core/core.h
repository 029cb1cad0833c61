#pragma once

// The framework: everything in this folder that other folders may use.
// Other folders include this header only. Besides commands, variables,
// logging and the utilities, it holds the line editor under every console
// (the edit line, the command history they share, Enter and Tab) and the
// `Sys` services (errors and drops, clocks, random bytes, the environment).
//
// Threads: the command and variable registries belong to the main thread;
// the command buffer and logging may be used from any thread. Failures that
// must end a frame throw Sys::DropErr; fatal errors end the process.

#include "core/Version.h"
#include "core/Str.h"
#include "core/StringUtil.h"
#include "core/Sys.h"
#include "core/Log.h"
#include "core/Command.h"
#include "core/CommandOrigin.h"
#include "core/Cvar.h"
#include "core/LegacyCommand.h"
#include "core/LegacyCvar.h"
#include "core/InfoString.h"
#include "core/Color.h"
#include "core/Math.h"
#include "core/Crypto.h"
#include "core/Hunk.h"
#include "core/UniqueFd.h"
#include "core/BspLayout.h"
#include "core/LineEdit.h"
#include "core/ConsoleField.h"
#include "core/ConsoleHistory.h"
#include "core/ConsoleLine.h"
