#pragma once

// The plain terminal console: log text on standard error, a prompt "]" and
// an edit line at the bottom of the terminal in raw mode. Without a
// terminal (or with TERM "raw" or "dumb") the line reader takes its place.
//
// Threads: TTYInit, TTYShutdown and TTYPollInput run on the main thread;
// TTYPrint runs on whichever thread logs. The prompt's hide counter and
// the terminal writes are serialised by the console's own lock, which is
// never held while anything is logged.

#include "core/core.h"

namespace Console {

// Starts the raw-mode console or, failing that, the line reader.
void TTYInit();
// Restores the terminal modes and makes standard input blocking again.
void TTYShutdown();
bool TTYActive();
// Handles at most one pending input byte.
void TTYPollInput();
// Shows one piece of log text with the prompt taken off around it.
void TTYPrint(Str::StringRef text);

}  // namespace Console
