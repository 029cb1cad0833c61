#pragma once

// The keys of the plain terminal console: one byte of input at a time,
// with the few escape sequences it knows. Free of terminal calls, so that
// any byte sequence can be fed to it; main thread only.

#include "core/core.h"

namespace Console {

// What the key handler needs of the terminal and of the rest of the
// console.
class PlainConsoleIO {
public:
    virtual ~PlainConsoleIO() = default;
    // The next pending input byte (0 to 255), or -1 when none is there.
    virtual int ReadByte() = 0;
    virtual void DiscardPendingInput() = 0;
    // Around every edit: take the prompt and edit line off the screen, and
    // put them back.
    virtual void HideInput() = 0;
    virtual void ShowInput(const Field& field) = 0;
    // Enter: run the line; the typed line stays on the screen and a fresh
    // prompt follows.
    virtual void Execute(Field& field) = 0;
    virtual void Complete(Field& field) = 0;
};

// Handles one byte read from the terminal; `erase` is the terminal's erase
// character.
void HandlePlainKey(Field& field, int byte, int erase, PlainConsoleIO& io);

}  // namespace Console
