#pragma once

// User-defined aliases and delayed commands. Both stores live only in memory
// and belong to the main thread; the "alias", "unalias", "clearAliases",
// "listAliases", "delay", "undelay" and "undelayAll" commands manage them.

#include "core/Command.h"

#include <cstddef>

namespace Cmd {

// Every alias whose name starts with the prefix (ASCII case ignored), with
// empty descriptions, in map order.
CompletionResult CompleteAliasNames(Str::StringRef prefix);

// Called once per frame: queues the commands of due delays at the end of the
// command buffer, in creation order.
void RunDelayedCommands();

// How far one chain of alias expansions (text queued by an alias, and what
// that text queues in turn) may go: calls deep, expansions in all and bytes
// of expanded text; past any of them the chain stops with "recursive alias
// call at alias <name>". The commands a chain runs count too: everything one
// text queues to run after its own commands (aliases, "vstr", "exec", "if")
// belongs to its chain, and the delays that fire in one frame share one, so
// text that re-queues itself (a variable that runs itself, a file that execs
// itself, an alias that keeps scheduling delays of itself) stops after that
// many commands in a frame with one warning. A fuzzer lowers them, so that a
// runaway input ends in a few dozen commands rather than thousands; the
// engine keeps these.
struct AliasChainLimits {
    int depth = 1024;
    int expansions = 8192;
    size_t bytes = size_t(1) << 20;
    int commands = 65536;
};
void SetAliasChainLimits(const AliasChainLimits& limits);

// Delayed commands waiting at most; "delay" refuses more with a warning.
constexpr size_t MAX_PENDING_DELAYS = 1024;

}  // namespace Cmd
