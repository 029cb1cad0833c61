#pragma once

// The curses console: a full-screen view with a title line, a scroll-back
// log, a clock and an edit line.
//
// Threads: CursesStart, CursesPollInput and the layout run on the main
// thread; CursesPrint runs on whichever thread logs and CursesShutdown on
// whichever thread shuts down. Every curses call is made under the
// console's own lock, which is never held while anything is logged.

#include "core/core.h"

namespace Console {

// Initialises curses on the terminal and lays the screen out; false (with
// nothing changed) when curses cannot drive this terminal.
bool CursesStart();
// Ends curses and gives standard error back.
void CursesShutdown();
bool CursesActive();
// Handles every pending key, the clock and a pending relayout.
void CursesPollInput();
// Adds one piece of log text to the scroll-back.
// False (nothing shown) when the curses console is not running.
bool CursesPrint(Str::StringRef text);
// Builds or rebuilds every window and draws the whole screen.
void CursesLayout();

}  // namespace Console
