#pragma once

// The keys of the curses console, as wgetch reports them with the keypad
// on, including the decision whether the terminal sends UTF-8. Free of
// curses calls, so that any key sequence can be fed to it; main thread
// only.

#include "core/core.h"

namespace Console {

enum class InputEncoding {
    UNDECIDED,
    SINGLE_BYTE,
    UTF8,
};

// What the key handler needs of the screen and of the rest of the console.
class CursesConsoleIO {
public:
    virtual ~CursesConsoleIO() = default;
    // The next byte of a multi-byte character, waiting at most 2 ms; -1
    // when none came.
    virtual int ReadSequenceByte() = 0;
    // Enter: echo and run the line, then clear the input window.
    virtual void Execute(Field& field) = 0;
    virtual void Complete(Field& field) = 0;
    virtual void ClearInputWindow() = 0;
    virtual void ScrollLogUp() = 0;
    virtual void ScrollLogDown() = 0;
    virtual void RequestRelayout() = 0;
};

void HandleCursesKey(Field& field, InputEncoding& encoding, int key, CursesConsoleIO& io);

}  // namespace Console
