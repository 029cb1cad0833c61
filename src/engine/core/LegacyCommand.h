#pragma once

// Commands for the C-style parts of the engine: plain callbacks without
// arguments that read the words of the running command by index. A thin
// layer over the command registry; main thread only.

#include "core/Command.h"
#include "core/Str.h"

using xcommand_t = void (*)();

// Stores the callback (replacing an earlier one); registers the name only when
// no command of that name exists yet.
void Cmd_AddLegacyCommand(const char* name, xcommand_t callback);
// Removes the callback and, in every case, the command of that name.
void Cmd_RemoveLegacyCommand(const char* name);
// Word `index` of the running command, at most 1023 characters, valid until
// the next call for the same index; "" outside the list.
const char* Cmd_GetArgument(int index);
// The quoted and escaped form of Cmd_QuoteToRotatingBuffer.
const char* Cmd_QuoteString(const char* text);

namespace Cmd {

// Words of the command being executed, as ExecuteCommand last recorded them.
int LegacyArgCount();
// Prints a finished text through the current environment, unchanged.
void PrintToCurrentEnvironment(Str::StringRef text);

}  // namespace Cmd
