#pragma once

// User-defined aliases and delayed commands. Both stores live only in memory
// and belong to the main thread; the "alias", "unalias", "clearAliases",
// "listAliases", "delay", "undelay" and "undelayAll" commands manage them.

#include "core/Command.h"

namespace Cmd {

// Every alias whose name starts with the prefix (ASCII case ignored), with
// empty descriptions, in map order.
CompletionResult CompleteAliasNames(Str::StringRef prefix);

// Called once per frame: queues the commands of due delays at the end of the
// command buffer, in creation order.
void RunDelayedCommands();

}  // namespace Cmd
