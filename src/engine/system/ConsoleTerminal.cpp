/*
 * Picks the curses console or the plain one at start-up and then passes each shutdown, poll and
 * print to whichever is in use.
 */
#include "system/ConsoleTerminal.h"

#include "system/CursesConsole.h"
#include "system/TTYConsole.h"
#include "system/TTYLineReader.h"

namespace Console {

void StartTerminal(bool useCurses) {
    if (useCurses) {
        // A failed curses start is not fatal: control falls through to TTYInit below.
        if (CursesStart()) {
            return;
        }
        Log::Warn("The terminal cannot run the curses console; using the plain console");
    }
    TTYInit();
}

void ShutdownTerminal() {
    if (CursesActive()) {
        CursesShutdown();
    } else {
        TTYShutdown();
    }
}

std::optional<std::string> PollInput() {
    if (CursesActive()) {
        CursesPollInput();
    } else if (TTYActive()) {
        TTYPollInput();
    } else if (LineReaderActive()) {
        return PollLineReader();
    }
    return std::nullopt;
}

void Print(Str::StringRef text) {
    if (!CursesPrint(text)) {
        TTYPrint(text);
    }
}

}  // namespace Console
