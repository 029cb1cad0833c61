/*
 * Routes start, stop, input and output to the console mode that is running. The mode is not stored
 * here: each call asks the consoles themselves, curses first.
 */
#include "system/terminal/ConsoleTerminal.h"

#include "system/terminal/CursesConsole.h"
#include "system/terminal/TTYConsole.h"
#include "system/terminal/TTYLineReader.h"

namespace Console {

Cvar::Cvar<std::string> com_consoleCommand("com_consoleCommand", "", 0, "");

void StartTerminal(bool useCurses) {
    if (useCurses) {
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
    // CursesPrint tests for an active console under its own lock, so a shutdown on another thread
    // cannot slip in between test and print.
    if (!CursesPrint(text)) {
        TTYPrint(text);
    }
}

}  // namespace Console
