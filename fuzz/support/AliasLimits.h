#pragma once

// A few bytes of command text make an alias chain that runs for seconds
// within the engine's limits; these lower ones reach the same stops (depth,
// expansions, expanded size, commands run) in a few dozen commands.

#include "core/Alias.h"

namespace FuzzSupport {

inline void LowerAliasChainLimits() {
    Cmd::AliasChainLimits limits;
    limits.depth = 8;
    limits.expansions = 32;
    limits.bytes = 8192;
    limits.commands = 1024;
    Cmd::SetAliasChainLimits(limits);
}

}  // namespace FuzzSupport
