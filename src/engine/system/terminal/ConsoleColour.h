#pragma once

// Colour-coded log text on a terminal: the nearest of the 16 terminal
// colours, and the text with its codes turned into ANSI escape sequences.
// Pure functions, any thread.

#include <string>

#include "core/core.h"

namespace Console {

// Colour output of both terminal consoles (ANSI sequences, curses colour
// pairs); off shows the text in the default colours.
extern Cvar::Cvar<bool> com_ansiColor;

// Curses colour numbers: 0 black, 1 red, 2 green, 3 yellow, 4 blue,
// 5 magenta, 6 cyan, 7 white, plus 8 for the bright variant.
int TerminalColourIndex(const Color::Rgba& colour);

// The text for a terminal that understands ANSI colours: each colour code
// becomes a colour sequence, "^*" a reset, each line feed a reset to the
// default colours before it, "^^" one caret.
std::string AnsiColouredText(Str::StringRef text);

// The text as a terminal may be given it: every control character other
// than the line feed and the tab (C0, DEL, and the C1 code points in their
// UTF-8 form) becomes '?', so that text from outside (module log lines,
// names, messages) cannot move the cursor, retitle the window or reprogram
// the terminal. Colour codes are left for AnsiColouredText.
std::string TerminalSafeText(Str::StringRef text);

}  // namespace Console
