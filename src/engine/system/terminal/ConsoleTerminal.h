#pragma once

// The terminal the process was started from, in whichever of its three
// modes start-up chose: the curses console, the plain terminal console, or
// (without a terminal) the line reader. Log lines reach it through the
// terminal log target, slot 1 of the log dispatch.
//
// Threads: start, shutdown and polling as each mode says (start and
// polling on the main thread); Print on any thread.

#include <optional>
#include <string>

#include "core/core.h"

namespace Console {

// The command a typed line that starts neither with "/" nor with a
// backslash is handed to as one word; empty runs the line as it is.
extern Cvar::Cvar<std::string> com_consoleCommand;

// Start-up: the curses console when asked for (and the terminal allows
// it), else the plain terminal console or the line reader.
void StartTerminal(bool useCurses);
// Shutdown and the forwarding path: stops whichever console runs.
void ShutdownTerminal();
// Once per pass of the event loop: handles typed keys; returns a line only
// in line-reader mode, for the caller to queue as console input. Never
// blocks.
std::optional<std::string> PollInput();
// One piece of log text in the current mode.
void Print(Str::StringRef text);

}  // namespace Console
